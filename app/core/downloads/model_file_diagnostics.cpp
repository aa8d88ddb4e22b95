/*
 * Turns a caught exception into one log line by rethrowing it and reading its type. The catch
 * clauses set a category, a type and any codes, and the line is then joined in a fixed order with
 * absent codes left out.
 */
#include "model_file_diagnostics.h"

#include "core/ai/local_ai_state_error.h"

#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

namespace {

QString operationName(ModelFileOperation operation) {
    switch (operation) {
    case ModelFileOperation::download: return QStringLiteral("download");
    case ModelFileOperation::promote: return QStringLiteral("promote");
    case ModelFileOperation::cleanup: return QStringLiteral("cleanup");
    case ModelFileOperation::verify: return QStringLiteral("verify");
    }
    return {};
}

}  // namespace

// Needs a non-null exception pointer. The filesystem_error clause must stay ahead of system_error,
// its base class, or disk failures would be logged as network ones. An HTTP 404 thrown as
// "badResponse" gives "operation=download category=network type=badResponse http=404"; a type with
// no clause of its own keeps "runtime" and "unexpected".
QString modelOperationFailure(ModelFileOperation operation, const std::exception_ptr &error) {
    QString category = QStringLiteral("runtime");
    QString type = QStringLiteral("unexpected");
    std::optional<int> code;
    std::optional<int> http;
    try {
        std::rethrow_exception(error);
    } catch (const ModelDownloadHttpError &e) {
        category = QStringLiteral("network");
        type = e.kind;
        code = e.osCode;
        http = e.status;
    } catch (const std::filesystem::filesystem_error &e) {
        category = QStringLiteral("filesystem");
        type = QStringLiteral("FileSystemException");
        code = e.code().value();
    } catch (const std::system_error &e) {
        category = QStringLiteral("network");
        type = QStringLiteral("SocketException");
        code = e.code().value();
    } catch (const LocalAiStateError &) {
        type = QStringLiteral("StateError");
    } catch (const nlohmann::json::exception &) {
        type = QStringLiteral("FormatException");
    } catch (const std::invalid_argument &) {
        type = QStringLiteral("FormatException");
    } catch (...) {
    }
    QString line = QStringLiteral("operation=") + operationName(operation) + QStringLiteral(" category=") + category +
                   QStringLiteral(" type=") + type;
    if (code) line += QStringLiteral(" code=") + QString::number(*code);
    if (http) line += QStringLiteral(" http=") + QString::number(*http);
    return line;
}
