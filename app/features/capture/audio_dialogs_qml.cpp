/*
 * Passes reads and answers straight to the one AudioCaptureDialogs and keeps no dialog state of
 * its own. Its changed() repeats that object's signal, which makes QML bindings read the kind and
 * arguments again.
 */
#include "audio_dialogs_qml.h"

#include "features/capture/audio_capture_dialogs.h"

#include <QQmlEngine>

AudioDialogsQml::AudioDialogsQml(QObject *parent) : QObject(parent) {
    connect(&AudioCaptureDialogs::instance(), &AudioCaptureDialogs::changed, this, &AudioDialogsQml::changed);
}

// The QML engine calls this for its singleton and owns the object returned, so each engine gets
// its own.
AudioDialogsQml *AudioDialogsQml::create(QQmlEngine *, QJSEngine *) { return new AudioDialogsQml(); }

QString AudioDialogsQml::kind() const { return AudioCaptureDialogs::instance().kind(); }
QVariantMap AudioDialogsQml::arguments() const { return AudioCaptureDialogs::instance().arguments(); }
void AudioDialogsQml::attachView() { AudioCaptureDialogs::instance().attachView(); }
void AudioDialogsQml::detachView() { AudioCaptureDialogs::instance().detachView(); }
void AudioDialogsQml::answer(const QString &result) { AudioCaptureDialogs::instance().answer(result); }
void AudioDialogsQml::requestAction(const QString &action) { AudioCaptureDialogs::instance().requestAction(action); }
