#include "main/rozi_app.h"

#include <QApplication>
#include <QQmlApplicationEngine>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Rozi");
    QApplication::setOrganizationName("Rozi");
    QQmlApplicationEngine engine;
    if (!roziAppStart(engine)) return 1;
    return QApplication::exec();
}
