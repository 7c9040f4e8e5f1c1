// The floor for the data server's fan-out: a bare epoll WebSocket server in C that sends the same
// JSON texts as bench_sample_path, at the same rate and with the same batching, to every client of
// /tav, and reports its CPU time per sample as bench_sample_path does. It does what no server can
// skip (make each text, frame it, one write per client per window) and nothing else: no checks of
// the clients beyond the handshake, no logging, no limits.
//
//   bench_floor_server PORT CLIENTS RATE SECONDS BATCH_MS
//
// Greets each client with "hello!"; once CLIENTS are connected, makes RATE texts per second for
// SECONDS, every millisecond those that fell due, and writes what BATCH_MS milliseconds gathered to
// each client in one write. Prints {"samples":...,"cpuSeconds":...,"cpuMicrosPerSample":...}.

#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { kMaxClients = 64, kHeadBytes = 8192 };

struct Buffer {
    char *data;
    size_t size, capacity;
};

static void append(struct Buffer *b, const void *data, size_t size)
{
    if (b->size + size > b->capacity) {
        b->capacity = (b->size + size) * 2;
        b->data = realloc(b->data, b->capacity);
        if (!b->data) {
            perror("realloc");
            exit(1);
        }
    }
    memcpy(b->data + b->size, data, size);
    b->size += size;
}

struct Client {
    int fd;
    int upgraded;
    int watchingOut; // for the socket to take more
    char head[kHeadBytes];
    size_t headSize;
    struct Buffer unsent; // what the socket did not take at once
};

static int64_t nowNs(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}

static double cpuSeconds(void)
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A number as the app writes it: the shortest text that reads back as the same double, fixed or
// scientific notation whichever is shorter (fixed on a tie; exponents of at least two digits), with
// ".0" added to a whole number.
static int number(char *out, double v)
{
    // The fewest digits that read back as `v` (more digits never read back worse).
    char scientific[40];
    int low = 0, high = 16;
    while (low < high) {
        const int precision = (low + high) / 2;
        snprintf(scientific, sizeof scientific, "%.*e", precision, v);
        if (strtod(scientific, NULL) == v)
            high = precision;
        else
            low = precision + 1;
    }
    snprintf(scientific, sizeof scientific, "%.*e", low, v);
    char *e = strchr(scientific, 'e');
    const int exponent = atoi(e + 1);
    const int negative = scientific[0] == '-';
    char digits[24];
    int count = 0;
    for (const char *c = scientific + negative; c < e; ++c)
        if (*c != '.')
            digits[count++] = *c;
    digits[count] = 0;
    // Trailing zeros of the mantissa (as %e of 0 gives them) are no digits of the shortest form.
    while (count > 1 && digits[count - 1] == '0')
        digits[--count] = 0;
    char fixed[64];
    int n = 0;
    if (negative)
        fixed[n++] = '-';
    if (exponent < 0) {
        n += sprintf(fixed + n, "0.");
        for (int i = 0; i < -exponent - 1; ++i)
            fixed[n++] = '0';
        n += sprintf(fixed + n, "%s", digits);
    } else if (count <= exponent + 1) {
        n += sprintf(fixed + n, "%s", digits);
        for (int i = 0; i < exponent + 1 - count; ++i)
            fixed[n++] = '0';
    } else {
        memcpy(fixed + n, digits, (size_t)exponent + 1);
        n += exponent + 1;
        fixed[n++] = '.';
        n += sprintf(fixed + n, "%s", digits + exponent + 1);
    }
    fixed[n] = 0;
    char sci[48];
    int s = 0;
    if (negative)
        sci[s++] = '-';
    sci[s++] = digits[0];
    if (count > 1)
        s += sprintf(sci + s, ".%s", digits + 1);
    s += sprintf(sci + s, "e%c%02d", exponent < 0 ? '-' : '+', abs(exponent));
    const char *text = n <= s ? fixed : sci;
    int length = sprintf(out, "%s", text);
    if (!strpbrk(text, ".e"))
        length += sprintf(out + length, ".0");
    return length;
}

static int16_t word(const char *hex)
{
    char four[5] = {hex[0], hex[1], hex[2], hex[3], 0};
    return (int16_t)strtol(four, NULL, 16);
}

// The text of every word at each of the two scales (accelerations, angular rates), made before the
// clients come: the floor writes a number by looking it up.
static char numberTexts[2][65536][32];

static void makeNumberTexts(void)
{
    for (int gyro = 0; gyro < 2; ++gyro)
        for (int w = 0; w < 65536; ++w)
            number(numberTexts[gyro][w], (int16_t)w * (gyro ? 250.0 : 2.0) / 32768);
}

static int triple(char *out, const char *value, int first, int gyro)
{
    int n = sprintf(out, "[");
    for (int i = 0; i < 3; ++i) {
        if (i)
            out[n++] = ',';
        n += sprintf(out + n, "%s", numberTexts[gyro][(uint16_t)word(value + first + 4 * i)]);
    }
    return n + sprintf(out + n, "]");
}

// The text of sample `n`, as bench_sample_path makes it (see bench/node/baseline_server.js).
static int sampleText(char *out, uint32_t n)
{
    char value[40];
    snprintf(value, sizeof value, "%04X%04X400000100020003%08X", n & 0xffff, (n * 7) & 0xffff, n);
    double acc[3];
    for (int i = 0; i < 3; ++i)
        acc[i] = word(value + 4 * i) * 2.0 / 32768;
    const int trigger = acc[0] * acc[0] + acc[1] * acc[1] + acc[2] * acc[2] > 2.5;
    int length = sprintf(out,
                         "{\"deviceId\":\"Tavolin-hid\",\"value\":\"%s\",\"name\":\"Tavolin - USB "
                         "Device (4D9:B564)\",\"acc\":",
                         value);
    length += triple(out + length, value, 0, 0);
    length += sprintf(out + length, ",\"gyr\":");
    length += triple(out + length, value, 12, 1);
    return length + sprintf(out + length, ",\"trigger\":%s}", trigger ? "true" : "false");
}

static void appendTextFrame(struct Buffer *out, const char *text, size_t size)
{
    unsigned char header[4] = {0x81};
    size_t headerSize = 2;
    if (size <= 125) {
        header[1] = (unsigned char)size;
    } else {
        header[1] = 126;
        header[2] = (unsigned char)(size >> 8);
        header[3] = (unsigned char)size;
        headerSize = 4;
    }
    append(out, header, headerSize);
    append(out, text, size);
}

// Writes `data` to the client, keeping what the socket does not take for later.
static void sendTo(struct Client *client, const char *data, size_t size)
{
    if (client->unsent.size == 0) {
        const ssize_t sent = send(client->fd, data, size, MSG_NOSIGNAL);
        if (sent > 0) {
            data += sent;
            size -= (size_t)sent;
        }
    }
    if (size > 0)
        append(&client->unsent, data, size);
}

static void sendUnsent(struct Client *client)
{
    const ssize_t sent = send(client->fd, client->unsent.data, client->unsent.size, MSG_NOSIGNAL);
    if (sent <= 0)
        return;
    memmove(client->unsent.data, client->unsent.data + sent, client->unsent.size - (size_t)sent);
    client->unsent.size -= (size_t)sent;
}

// Waits for the client's socket to take more while it has unsent bytes.
static void watch(int poller, struct Client *client)
{
    if (client->watchingOut == (client->unsent.size > 0))
        return;
    client->watchingOut = client->unsent.size > 0;
    struct epoll_event wanted = {.events = EPOLLIN | (client->unsent.size > 0 ? EPOLLOUT : 0),
                                 .data.ptr = client};
    epoll_ctl(poller, EPOLL_CTL_MOD, client->fd, &wanted);
}

// Reads what the client sent; answers a whole upgrade request with the handshake and "hello!".
// False when the client has gone.
static int readFrom(struct Client *client)
{
    char scratch[4096];
    char *into = client->upgraded ? scratch : client->head + client->headSize;
    const size_t room = client->upgraded ? sizeof scratch : kHeadBytes - 1 - client->headSize;
    const ssize_t n = recv(client->fd, into, room, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN))
        return 0;
    if (n < 0 || client->upgraded)
        return 1;
    client->headSize += (size_t)n;
    client->head[client->headSize] = 0;
    if (!strstr(client->head, "\r\n\r\n"))
        return client->headSize < kHeadBytes - 1;
    const char *key = strcasestr(client->head, "Sec-WebSocket-Key:");
    if (!key)
        return 0;
    key += strlen("Sec-WebSocket-Key:");
    key += strspn(key, " ");
    char keyed[128];
    const int keySize = snprintf(keyed, sizeof keyed, "%.*s258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                 (int)strcspn(key, "\r\n "), key);
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1((const unsigned char *)keyed, (size_t)keySize, digest);
    unsigned char accept[32];
    EVP_EncodeBlock(accept, digest, SHA_DIGEST_LENGTH);
    char answer[256];
    const int size = snprintf(answer, sizeof answer,
                              "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                              "Connection: Upgrade\r\nSec-WebSocket-Accept: %s\r\n\r\n"
                              "\x81\x06hello!",
                              accept);
    sendTo(client, answer, (size_t)size);
    client->upgraded = 1;
    return 1;
}

int main(int argc, char **argv)
{
    if (argc != 6) {
        fprintf(stderr, "usage: %s PORT CLIENTS RATE SECONDS BATCH_MS\n", argv[0]);
        return 2;
    }
    const int port = atoi(argv[1]);
    const int wanted = atoi(argv[2]);
    const double rate = atof(argv[3]);
    const double seconds = atof(argv[4]);
    const int batchMs = atoi(argv[5]);
    if (wanted < 1 || wanted > kMaxClients || batchMs < 1) {
        fprintf(stderr, "1 to %d clients, a window of at least 1 ms\n", kMaxClients);
        return 2;
    }

    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons((uint16_t)port)};
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, (struct sockaddr *)&address, sizeof address) < 0 ||
        listen(listener, 128) < 0) {
        perror("listen");
        return 1;
    }
    makeNumberTexts(); // clients that come meanwhile wait in the listen queue
    const int poller = epoll_create1(EPOLL_CLOEXEC);
    struct epoll_event event = {.events = EPOLLIN, .data.ptr = NULL};
    epoll_ctl(poller, EPOLL_CTL_ADD, listener, &event);

    struct Client clients[kMaxClients];
    int connected = 0;
    int streaming = 0;
    struct Buffer window = {0};
    const uint32_t total = (uint32_t)(rate * seconds + 0.5);
    uint32_t made = 0;
    int64_t startNs = 0, nextTickNs = 0, endNs = 0; // endNs: once every text is made
    int64_t ticks = 0, flushedAt = 0;
    double cpuAtStart = 0;

    for (;;) {
        // Paced by the wait's own time-out, as an event loop does: one system call a tick.
        struct timespec timeout = {0, 100000000};
        if (streaming) {
            const int64_t due = endNs ? endNs : nextTickNs;
            const int64_t wait = due - nowNs();
            timeout = (struct timespec){0, wait > 0 ? wait : 0};
        }
        struct epoll_event events[kMaxClients + 1];
        const int ready = epoll_pwait2(poller, events, kMaxClients + 1, &timeout, NULL);
        for (int i = 0; i < ready; ++i) {
            struct Client *client = events[i].data.ptr;
            if (client == NULL) {
                const int fd = accept4(listener, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0)
                    continue;
                if (connected == kMaxClients) {
                    close(fd);
                    continue;
                }
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
                clients[connected] = (struct Client){.fd = fd};
                struct epoll_event in = {.events = EPOLLIN, .data.ptr = &clients[connected]};
                epoll_ctl(poller, EPOLL_CTL_ADD, fd, &in);
                ++connected;
                continue;
            }
            if (client->unsent.size > 0)
                sendUnsent(client);
            if (!readFrom(client)) {
                fprintf(stderr, "a client went before the end\n");
                return 1;
            }
            watch(poller, client);
        }
        if (!streaming) {
            int upgraded = 0;
            for (int c = 0; c < connected; ++c)
                upgraded += clients[c].upgraded;
            if (upgraded == wanted) {
                streaming = 1;
                startNs = nowNs();
                nextTickNs = startNs + 1000000;
                cpuAtStart = cpuSeconds();
            }
            continue;
        }
        const int64_t now = nowNs();
        if (endNs) {
            if (now >= endNs)
                break;
            continue;
        }
        if (now < nextTickNs)
            continue;
        for (; nextTickNs <= now; nextTickNs += 1000000)
            ++ticks;
        uint32_t due = (uint32_t)((double)(now - startNs) / 1e9 * rate);
        if (due > total)
            due = total;
        for (char text[512]; made < due; ++made)
            appendTextFrame(&window, text, (size_t)sampleText(text, made));
        if (ticks - flushedAt >= batchMs || made == total) {
            flushedAt = ticks;
            for (int c = 0; c < connected; ++c) {
                sendTo(&clients[c], window.data, window.size);
                watch(poller, &clients[c]);
            }
            window.size = 0;
        }
        if (made == total)
            endNs = now + 500000000; // the last texts reach the sockets
    }
    const double cpu = cpuSeconds() - cpuAtStart;
    printf("{\"samples\":%u,\"cpuSeconds\":%.4f,\"cpuMicrosPerSample\":%.3f}\n", made, cpu,
           cpu / made * 1e6);
    return 0;
}
