#pragma once

#include <thread>

// Qt loads its TLS support (a plugin and OpenSSL: 15 to 25 ms) the first time anything asks for
// the default TLS configuration, and every QWebSocket asks as it is made, plain ones too: the
// data server's first client would wait for it, on the thread that serves the samples. Asked on a
// thread of its own as the process starts, it is loaded while the program starts, before the
// server listens. The thread is joined when the returned object goes.
std::jthread warmUpTls();
