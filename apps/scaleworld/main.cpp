// scaleworld: writes the scale world's fixture and a settings file that registers each of its
// hosts for automatic connection (scripts/scale-demo starts Orrin on the two).
//
// usage: scaleworld HOSTS MACHINES WORLD.json SETTINGS.xml
// Exit 1 when a file cannot be written, 2 on a wrong call.
#include "apps/scaleworld/ScaleWorld.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    bool hostsOk = false, machinesOk = false;
    const int hosts = args.value(0).toInt(&hostsOk);
    const int machines = args.value(1).toInt(&machinesOk);
    if (args.size() != 4 || !hostsOk || !machinesOk || hosts < 1 || machines < 0) {
        std::fputs("usage: scaleworld HOSTS MACHINES WORLD.json SETTINGS.xml\n", stderr);
        return 2;
    }
    QString error;
    if (!scaleworld::WriteFixture(args[2], hosts, machines, &error) ||
        !scaleworld::WriteSettings(args[3], hosts, &error)) {
        std::fprintf(stderr, "scaleworld: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("scaleworld: %d hosts of %d machines in %s, registered in %s\n", hosts, machines,
                qPrintable(args[2]), qPrintable(args[3]));
    return 0;
}
