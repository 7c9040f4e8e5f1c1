// What the data server costs while it cannot accept connections for want of file descriptors: it
// should pause and idle, not retry in a busy loop.
//
//   bench_accept_pause [--seconds S]
//
// Lowers this process's descriptor limit to a few above those open, connects to the server until
// no descriptor is left (the connections wait in the listen queue, the server has none to accept
// them with), then runs the event loop for S seconds (default 3) and prints one JSON line:
// {"seconds":S,"cpuPercentOfOneCore":...,"clients":...} (clients: the connections made).

#include "app/event_dispatcher.h"
#include "server/tav_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSslConfiguration>
#include <QTimer>

#include "process_cpu.h"

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

int main(int argc, char *argv[])
{
    preferQtEventDispatcher(); // as the bridge runs
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("seconds"), QStringLiteral("how long to measure"),
                      QStringLiteral("s"), QStringLiteral("3")});
    parser.process(app);
    const int seconds = parser.value(QStringLiteral("seconds")).toInt();

    EventChannel samples;
    TavServer server(samples, Clock::system());
    server.setRequestLogger([](const QByteArray &) {});
    const quint16 port = server.start(QHostAddress::LocalHost, 0);
    if (port == 0) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    // Qt's TLS support is loaded (by the server, on a thread) while files can still be opened.
    QSslConfiguration::defaultConfiguration();
    const auto open = std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                    std::filesystem::directory_iterator{});
    rlimit lowered{};
    ::getrlimit(RLIMIT_NOFILE, &lowered);
    lowered.rlim_cur = rlim_t(open + 12);
    if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) {
        std::perror("setrlimit");
        return 1;
    }
    std::vector<int> clients;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int fd; (fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0)) >= 0;) {
        ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
        clients.push_back(fd);
    }

    double cpuAtStart = 0;
    QTimer::singleShot(500, [&] { cpuAtStart = processCpuSeconds(); }); // once paused
    QTimer::singleShot(500 + seconds * 1000, [&] {
        const double cpu = processCpuSeconds() - cpuAtStart;
        std::printf("{\"seconds\":%d,\"cpuPercentOfOneCore\":%.2f,\"clients\":%zu}\n", seconds,
                    cpu / seconds * 100, clients.size());
        app.quit();
    });
    return app.exec();
}
