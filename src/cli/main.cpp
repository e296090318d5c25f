#include "cli/Dispatcher.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    // Commands that talk to services or engines need Qt's event loop; text commands do not mind.
    QCoreApplication app(argc, argv);
    return kestrune::cli::runCommandLine(QCoreApplication::arguments().mid(1));
}
