#pragma once

// The failures of the on-device voice: a format error for input or resources the voice cannot
// use (its message is fixed text; `source` names the offending part where there is one), and a
// state error for a request that was superseded or a model that did not finish.
#include <QString>

#include <stdexcept>

class OrvaneFormatError : public std::runtime_error {
public:
    explicit OrvaneFormatError(const char *message, QString source = {}) : std::runtime_error(message), source_(std::move(source)) {}
    const QString &source() const { return source_; }

private:
    QString source_;
};

class OrvaneStateError : public std::runtime_error {
public:
    explicit OrvaneStateError(const char *message) : std::runtime_error(message) {}
};

// An argument the call refuses outright (a language the voice does not speak).
class OrvaneArgumentError : public std::invalid_argument {
public:
    explicit OrvaneArgumentError(const char *name) : std::invalid_argument(name) {}
};

// A resource member of the wrong JSON type.
class OrvaneTypeError : public std::runtime_error {
public:
    explicit OrvaneTypeError(const char *message) : std::runtime_error(message) {}
};
