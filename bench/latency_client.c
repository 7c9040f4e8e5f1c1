// N WebSocket clients of bench_device_path in C, which keep up with any load the app can make
// (a client that falls behind measures itself). Each sample carries its device's sequence number
// (value characters 24-31) and the simulator's sending time, microseconds of the monotonic clock
// (characters 32-47). The clients stay until the app closes the connections, then read the app's
// stamps file (per device the sequence numbers at which the measured streaming began and ended, and
// when the transport handed every 7th sample to the app) and print one line of JSON:
//  - streaming: samples received and lost (gaps in the sequence numbers per client and device)
//    from the moment every device streams at its configured rate until the end;
//  - setUp: the same before that moment, from each client's first sample of the device;
//  - latency (milliseconds, median and p99, every 7th sample of the streaming): from the
//    simulator's send to the client (total), to the transport's hand-over (beforeApp), and from
//    that hand-over to the client (addedByApp).
//   bench_latency_client PORT N STAMPS_FILE
// With --texts FILE in place of STAMPS_FILE, the clients count the texts they receive instead (any
// texts), the first client's first 3000 are written to FILE, one a line, to compare servers by,
// and the line printed is {"clients":N,"received":[...]}.

#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { kMaxClients = 64, kMaxDevices = 8, kLatencyEvery = 7, kIdBytes = 64 };

struct Device {
    char id[kIdBytes];
    // Per client: which sequence numbers arrived, and the first.
    uint8_t *seen[kMaxClients];
    uint32_t seenSize[kMaxClients];
    int64_t first[kMaxClients];
    // Per 7th sequence number: the simulator's send, then each client's receipt (0: none).
    int64_t *times; // (1 + clients) entries per 7th sequence number
    uint32_t timesSize;
};

struct Client {
    int fd;
    int upgraded;
    char *buffer;
    size_t size, capacity;
};

static struct Device devices[kMaxDevices];
static FILE *textsFile; // --texts: where the first client's first texts go
static int64_t textCounts[kMaxClients];
static int deviceCount;
static int clientCount;

static int64_t nowMicros(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000000 + now.tv_nsec / 1000;
}

static void *grown(void *data, size_t from, size_t to)
{
    char *bigger = realloc(data, to);
    if (!bigger) {
        perror("realloc");
        exit(1);
    }
    memset(bigger + from, 0, to - from);
    return bigger;
}

static struct Device *device(const char *id, size_t size)
{
    for (int i = 0; i < deviceCount; ++i)
        if (strlen(devices[i].id) == size && memcmp(devices[i].id, id, size) == 0)
            return &devices[i];
    if (deviceCount == kMaxDevices || size >= kIdBytes)
        return NULL;
    struct Device *d = &devices[deviceCount++];
    memcpy(d->id, id, size);
    for (int c = 0; c < kMaxClients; ++c)
        d->first[c] = -1;
    return d;
}

// The string value of `key` in the JSON text, as a pointer into it and a length.
static const char *field(const char *text, size_t size, const char *key, size_t *length)
{
    const char *at = memmem(text, size, key, strlen(key));
    if (!at)
        return NULL;
    at += strlen(key);
    const char *end = memchr(at, '"', size - (size_t)(at - text));
    if (!end)
        return NULL;
    *length = (size_t)(end - at);
    return at;
}

static uint64_t hex(const char *text, int digits)
{
    char copy[17];
    memcpy(copy, text, (size_t)digits);
    copy[digits] = 0;
    return strtoull(copy, NULL, 16);
}

static void receive(int client, const char *text, size_t size, int64_t at)
{
    if (size == 6 && memcmp(text, "hello!", 6) == 0)
        return;
    if (textsFile) {
        if (client == 0 && textCounts[0] < 3000)
            fprintf(textsFile, "%.*s\n", (int)size, text);
        ++textCounts[client];
        return;
    }
    size_t idSize = 0, valueSize = 0;
    const char *id = field(text, size, "\"deviceId\":\"", &idSize);
    const char *value = field(text, size, "\"value\":\"", &valueSize);
    if (!id || !value || valueSize < 48) {
        fprintf(stderr, "not a sample of the benchmark: %.*s\n", (int)size, text);
        exit(1);
    }
    struct Device *d = device(id, idSize);
    if (!d)
        return;
    const uint32_t seq = (uint32_t)hex(value + 24, 8);
    if (seq >= d->seenSize[client]) {
        const uint32_t to = (seq + 1) * 2;
        d->seen[client] = grown(d->seen[client], d->seenSize[client], to);
        d->seenSize[client] = to;
    }
    d->seen[client][seq] = 1;
    if (d->first[client] < 0 || seq < d->first[client])
        d->first[client] = seq;
    if (seq % kLatencyEvery != 0)
        return;
    const uint32_t slot = seq / kLatencyEvery;
    const size_t stride = (size_t)(1 + clientCount);
    if (slot >= d->timesSize) {
        const uint32_t to = (slot + 1) * 2;
        d->times =
            grown(d->times, d->timesSize * stride * sizeof(int64_t), to * stride * sizeof(int64_t));
        d->timesSize = to;
    }
    int64_t *times = d->times + slot * stride;
    times[0] = (int64_t)hex(value + 32, 16);
    times[1 + client] = at;
}

// Reads what came for the client: the handshake's answer, then server frames. False once closed.
static int readFrom(int index, struct Client *client)
{
    if (client->capacity - client->size < 65536) {
        client->capacity = client->capacity * 2 + 65536;
        client->buffer = realloc(client->buffer, client->capacity);
    }
    const ssize_t n =
        recv(client->fd, client->buffer + client->size, client->capacity - client->size, 0);
    if (n == 0)
        return 0;
    if (n < 0)
        return errno == EAGAIN || errno == EINTR;
    const int64_t at = nowMicros();
    client->size += (size_t)n;
    size_t used = 0;
    if (!client->upgraded) {
        const char *end = memmem(client->buffer, client->size, "\r\n\r\n", 4);
        if (!end)
            return 1;
        used = (size_t)(end + 4 - client->buffer);
        client->upgraded = 1;
    }
    for (;;) {
        const unsigned char *frame = (const unsigned char *)client->buffer + used;
        const size_t left = client->size - used;
        if (left < 2)
            break;
        uint64_t length = frame[1] & 0x7f;
        size_t header = 2;
        if (length == 126) {
            if (left < 4)
                break;
            length = (uint64_t)frame[2] << 8 | frame[3];
            header = 4;
        } else if (length == 127) {
            if (left < 10)
                break;
            length = 0;
            for (int i = 0; i < 8; ++i)
                length = length << 8 | frame[2 + i];
            header = 10;
        }
        if (left < header + length)
            break;
        const int opcode = frame[0] & 0x0f;
        if (opcode == 0x1)
            receive(index, (const char *)frame + header, (size_t)length, at);
        else if (opcode == 0x8)
            return 0;
        used += header + (size_t)length;
    }
    memmove(client->buffer, client->buffer + used, client->size - used);
    client->size -= used;
    return 1;
}

static int compareInt64(const void *a, const void *b)
{
    const int64_t x = *(const int64_t *)a, y = *(const int64_t *)b;
    return (x > y) - (x < y);
}

static void printQuantiles(const char *name, int64_t *values, size_t count, const char *after)
{
    qsort(values, count, sizeof *values, compareInt64);
    const double median = count ? (double)values[count / 2] / 1000 : 0;
    size_t p99 = (size_t)(0.99 * (double)count);
    if (p99 >= count)
        p99 = count ? count - 1 : 0;
    printf("\"%s\":{\"medianMs\":%.3f,\"p99Ms\":%.3f,\"samples\":%zu}%s", name, median,
           count ? (double)values[p99] / 1000 : 0, count, after);
}

// Reads a whole file; NULL when it cannot.
static char *slurp(const char *path)
{
    FILE *file = fopen(path, "rb");
    if (!file)
        return NULL;
    fseek(file, 0, SEEK_END);
    const long size = ftell(file);
    fseek(file, 0, SEEK_SET);
    char *text = calloc(1, (size_t)size + 1);
    if (fread(text, 1, (size_t)size, file) != (size_t)size) {
        free(text);
        text = NULL;
    }
    fclose(file);
    return text;
}

static int64_t numberAfter(const char *from, const char *key)
{
    const char *at = strstr(from, key);
    return at ? strtoll(at + strlen(key), NULL, 10) : -1;
}

static int64_t received(const struct Device *d, int client, int64_t from, int64_t to)
{
    int64_t count = 0;
    for (int64_t seq = from < 0 ? 0 : from; seq < to && seq < d->seenSize[client]; ++seq)
        count += d->seen[client][seq];
    return count;
}

// The stamps file is the app's compact JSON: {"ID":{"endSeq":E,"receipts":[[S,T],...],
// "startSeq":B},...}.
static void report(const char *stampsPath)
{
    char *stamps = slurp(stampsPath);
    if (!stamps) {
        fprintf(stderr, "no stamps from the app (%s)\n", stampsPath);
        exit(1);
    }
    int64_t streamingReceived = 0, streamingLost = 0, setUpReceived = 0, setUpLost = 0;
    size_t capacity = 1024, totals = 0, befores = 0, addeds = 0;
    int64_t *total = malloc(capacity * sizeof *total * (size_t)clientCount);
    int64_t *beforeApp = malloc(capacity * sizeof *beforeApp);
    int64_t *addedByApp = malloc(capacity * sizeof *addedByApp * (size_t)clientCount);
    for (const char *entry = strstr(stamps, "\":{"); entry; entry = strstr(entry + 3, "\":{")) {
        const char *idStart = entry;
        while (idStart > stamps && idStart[-1] != '"')
            --idStart;
        struct Device *d = device(idStart, (size_t)(entry - idStart));
        const int64_t endSeq = numberAfter(entry, "\"endSeq\":");
        const int64_t startSeq = numberAfter(entry, "\"startSeq\":");
        for (int c = 0; c < clientCount; ++c) {
            if (!d || d->first[c] < 0) {
                streamingLost += endSeq - startSeq;
                continue;
            }
            const int64_t inWindow = received(d, c, startSeq, endSeq);
            streamingReceived += inWindow;
            streamingLost += endSeq - startSeq - inWindow;
            const int64_t before = received(d, c, d->first[c], startSeq);
            setUpReceived += before;
            const int64_t expected = startSeq - d->first[c];
            setUpLost += (expected > 0 ? expected : 0) - before;
        }
        const char *receipt = strstr(entry, "\"receipts\":[");
        const char *end = strstr(entry, "]]");
        if (!d || !receipt || !end)
            continue;
        // Pairs: "[S,T]" after "[" or ",".
        for (const char *at = receipt + strlen("\"receipts\":["); at < end;) {
            if (*at != '[')
                break;
            char *next = NULL;
            const int64_t seq = strtoll(at + 1, &next, 10);
            const int64_t handedOver = strtoll(next + 1, &next, 10);
            at = next + 1; // past "]"
            if (*at == ',')
                ++at;
            if (seq < startSeq || seq >= endSeq || seq % kLatencyEvery != 0 ||
                (uint32_t)(seq / kLatencyEvery) >= d->timesSize)
                continue;
            const int64_t *times =
                d->times + (size_t)(seq / kLatencyEvery) * (size_t)(1 + clientCount);
            if (times[0] == 0)
                continue;
            if (befores == capacity) {
                capacity *= 2;
                total = realloc(total, capacity * sizeof *total * (size_t)clientCount);
                beforeApp = realloc(beforeApp, capacity * sizeof *beforeApp);
                addedByApp =
                    realloc(addedByApp, capacity * sizeof *addedByApp * (size_t)clientCount);
            }
            beforeApp[befores++] = handedOver - times[0];
            for (int c = 0; c < clientCount; ++c) {
                if (times[1 + c] == 0)
                    continue;
                total[totals++] = times[1 + c] - times[0];
                addedByApp[addeds++] = times[1 + c] - handedOver;
            }
        }
    }
    printf(
        "{\"clients\":%d,\"streaming\":{\"received\":%lld,\"lost\":%lld},\"setUp\":{\"received\":"
        "%lld,\"lost\":%lld},\"latency\":{",
        clientCount, (long long)streamingReceived, (long long)streamingLost,
        (long long)setUpReceived, (long long)setUpLost);
    printQuantiles("total", total, totals, ",");
    printQuantiles("beforeApp", beforeApp, befores, ",");
    printQuantiles("addedByApp", addedByApp, addeds, "}}\n");
}

// A connection to the server, tried every 10 ms for up to `seconds` (a loaded machine may start
// it late); -1 when it did not listen.
static int connectWithin(int port, int seconds)
{
    struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons((uint16_t)port)};
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int attempt = 0; attempt < seconds * 100; ++attempt) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd, (struct sockaddr *)&address, sizeof address) == 0)
            return fd;
        close(fd);
        usleep(10000);
    }
    return -1;
}

int main(int argc, char **argv)
{
    const int counting = argc == 5 && strcmp(argv[3], "--texts") == 0;
    if (argc != 4 && !counting) {
        fprintf(stderr, "usage: %s PORT N STAMPS_FILE | PORT N --texts FILE\n", argv[0]);
        return 2;
    }
    if (counting && !(textsFile = fopen(argv[4], "w"))) {
        perror(argv[4]);
        return 1;
    }
    const int port = atoi(argv[1]);
    clientCount = atoi(argv[2]);
    if (clientCount < 0 || clientCount > kMaxClients) {
        fprintf(stderr, "0 to %d clients\n", kMaxClients);
        return 2;
    }
    if (clientCount == 0)
        return 0; // the app's run without clients: nothing to measure here
    const int poller = epoll_create1(EPOLL_CLOEXEC);
    struct Client clients[kMaxClients] = {0};
    for (int c = 0; c < clientCount; ++c) {
        const int fd = connectWithin(port, 10);
        if (fd < 0) {
            perror("connect");
            return 1;
        }
        char request[256];
        const int size =
            snprintf(request, sizeof request,
                     "GET /tav HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                     "Connection: Upgrade\r\nSec-WebSocket-Key: "
                     "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
                     port);
        if (send(fd, request, (size_t)size, MSG_NOSIGNAL) != size) {
            perror("send");
            return 1;
        }
        clients[c].fd = fd;
        struct epoll_event in = {.events = EPOLLIN, .data.u32 = (uint32_t)c};
        epoll_ctl(poller, EPOLL_CTL_ADD, fd, &in);
    }
    for (int open = clientCount; open > 0;) {
        struct epoll_event events[kMaxClients];
        const int ready = epoll_wait(poller, events, kMaxClients, -1);
        for (int i = 0; i < ready; ++i) {
            const int c = (int)events[i].data.u32;
            if (clients[c].fd >= 0 && !readFrom(c, &clients[c])) {
                close(clients[c].fd);
                clients[c].fd = -1;
                --open;
            }
        }
    }
    if (!counting) {
        report(argv[3]);
        return 0;
    }
    fclose(textsFile);
    printf("{\"clients\":%d,\"received\":[", clientCount);
    for (int c = 0; c < clientCount; ++c)
        printf("%s%lld", c ? "," : "", (long long)textCounts[c]);
    printf("]}\n");
    return 0;
}
