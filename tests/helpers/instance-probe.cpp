// A later start of the program: joins the guard of the given key and sends
// each further argument as one message, printing "sent" or "refused" per
// message. Prints "master" and exits 3 when it found no first instance; with
// --vanish as its text it then ends as a killed process does, without
// removing its channel.
// Usage: ambrel-instance-probe KEY TEXT...
#include "foundation/SingleApplicationInstanceController.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <unistd.h>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2)
        return 2;
    SingleApplicationInstanceController controller(arguments.at(1), &app);
    if (controller.isMasterInstance()) {
        puts("master");
        if (arguments.value(2) == QLatin1String("--vanish")) {
            fflush(stdout);
            _exit(3);
        }
        return 3;
    }
    for (int i = 2; i < arguments.size(); ++i)
        puts(controller.sendMessageToMasterInstance(arguments.at(i)) ? "sent" : "refused");
    return 0;
}
