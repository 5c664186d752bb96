/*
 * Hands a name to Qt classes that write files or make folders themselves, without a direct system
 * call.
 */
#include <QFile>

void QtRoads(const QString& name, QImage& image, QPrinter& printer) {
    QFile f(name);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    image.save(name, "PNG");
    printer.setOutputFileName(name);
    QSettings settings(name, QSettings::IniFormat);
    QDir().mkpath(name);
    QSaveFile saved(name);
    QPdfWriter writer(ToQ(path));
}
