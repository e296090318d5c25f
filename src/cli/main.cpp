#include "cli/Dispatcher.h"
#include "core/net/Http.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    // Commands that talk to services or engines need Qt's event loop; text commands do not mind.
    QCoreApplication app(argc, argv);
    const int status = kestrune::cli::runCommandLine(QCoreApplication::arguments().mid(1));
    kestrune::shutDownNetwork();
    return status;
}
