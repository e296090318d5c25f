#pragma once

#include <QObject>

#include <initializer_list>
#include <vector>

class QSocketNotifier;

namespace kestrune {

// Ends the event loop when the process is asked to stop (SIGTERM at log-out, SIGINT from a
// terminal, SIGHUP), so that the program shuts down the way Quit does. The handler only writes a
// byte to a socket; the main thread reads it and quits. One instance per process.
class QuitOnSignals : public QObject {
    Q_OBJECT

public:
    explicit QuitOnSignals(std::initializer_list<int> stopSignals, QObject* parent = nullptr);
    ~QuitOnSignals() override;

private:
    std::vector<int> m_signals;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace kestrune
