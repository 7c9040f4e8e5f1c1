// One WebSocket client of /tav that notes, per device, how long it waited between two samples:
// the gaps a Scratch project would see. It reads until the app closes the connection or it is
// sent SIGTERM or SIGINT, then prints one line of JSON: the devices by their "deviceId", the
// samples of each, and every gap of at least MIN_GAP_MS (default 5) as [end, length, device] in
// microseconds of the monotonic clock (the clock other programs on the machine can stamp their
// own phases with).
//   bench_gap_client PORT [MIN_GAP_MS]

#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { kMaxDevices = 16, kIdBytes = 64 };

struct Gap {
    int64_t end, length;
    int device;
};

static char ids[kMaxDevices][kIdBytes];
static int64_t samples[kMaxDevices];
static int64_t lastAt[kMaxDevices];
static int deviceCount;
static struct Gap *gaps;
static size_t gapCount, gapCapacity;
static volatile sig_atomic_t stopped;

static int64_t nowMicros(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000000 + now.tv_nsec / 1000;
}

static void stop(int signal)
{
    (void)signal;
    stopped = 1;
}

static int deviceOf(const char *text, size_t size)
{
    static const char key[] = "\"deviceId\":\"";
    const char *start = memmem(text, size, key, sizeof key - 1);
    if (!start)
        return -1;
    start += sizeof key - 1;
    const char *end = memchr(start, '"', size - (size_t)(start - text));
    if (!end || end - start >= kIdBytes)
        return -1;
    const size_t length = (size_t)(end - start);
    for (int i = 0; i < deviceCount; ++i)
        if (strlen(ids[i]) == length && memcmp(ids[i], start, length) == 0)
            return i;
    if (deviceCount == kMaxDevices)
        return -1;
    memcpy(ids[deviceCount], start, length);
    ids[deviceCount][length] = 0;
    return deviceCount++;
}

static void sampleArrived(int device, int64_t at, int64_t minGap)
{
    ++samples[device];
    const int64_t gap = lastAt[device] ? at - lastAt[device] : 0;
    lastAt[device] = at;
    if (gap < minGap)
        return;
    if (gapCount == gapCapacity) {
        gapCapacity = gapCapacity ? 2 * gapCapacity : 1024;
        gaps = realloc(gaps, gapCapacity * sizeof *gaps);
    }
    gaps[gapCount++] = (struct Gap){at, gap, device};
}

// Takes the whole frames at the start of `buffer`; returns the bytes taken.
static size_t takeFrames(const unsigned char *buffer, size_t size, int64_t at, int64_t minGap)
{
    size_t taken = 0;
    while (size - taken >= 2) {
        const unsigned char *frame = buffer + taken;
        const int opcode = frame[0] & 0x0f;
        uint64_t length = frame[1] & 0x7f;
        size_t header = 2;
        if (length == 126) {
            if (size - taken < 4)
                break;
            length = ((uint64_t)frame[2] << 8) | frame[3];
            header = 4;
        } else if (length == 127) {
            if (size - taken < 10)
                break;
            length = 0;
            for (int i = 0; i < 8; ++i)
                length = (length << 8) | frame[2 + i];
            header = 10;
        }
        if (size - taken < header + length)
            break;
        if (opcode == 1) {
            const int device = deviceOf((const char *)frame + header, (size_t)length);
            if (device >= 0)
                sampleArrived(device, at, minGap);
        } else if (opcode == 8) {
            stopped = 1;
        }
        taken += header + (size_t)length;
    }
    return taken;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s PORT [MIN_GAP_MS]\n", argv[0]);
        return 2;
    }
    const int port = atoi(argv[1]);
    const int64_t minGap = (argc > 2 ? atoi(argv[2]) : 5) * 1000;
    signal(SIGTERM, stop);
    signal(SIGINT, stop);

    int fd = -1;
    const int64_t deadline = nowMicros() + 30 * 1000000;
    struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons((uint16_t)port)};
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    while (!stopped && nowMicros() < deadline) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(fd, (struct sockaddr *)&address, sizeof address) == 0)
            break;
        close(fd);
        fd = -1;
        usleep(20000);
    }
    if (fd < 0) {
        fprintf(stderr, "bench_gap_client: nothing listens on port %d\n", port);
        return 1;
    }
    char request[256];
    const int requestSize =
        snprintf(request, sizeof request,
                 "GET /tav HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                 "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                 "Sec-WebSocket-Version: 13\r\n\r\n",
                 port);
    if (write(fd, request, (size_t)requestSize) != requestSize)
        return 1;

    size_t capacity = 1 << 20, size = 0;
    unsigned char *buffer = malloc(capacity);
    int upgraded = 0;
    while (!stopped) {
        if (size == capacity)
            buffer = realloc(buffer, capacity *= 2);
        const ssize_t got = read(fd, buffer + size, capacity - size);
        if (got <= 0) {
            if (got < 0 && errno == EINTR)
                continue;
            break;
        }
        size += (size_t)got;
        const int64_t at = nowMicros();
        if (!upgraded) {
            const unsigned char *end = memmem(buffer, size, "\r\n\r\n", 4);
            if (!end)
                continue;
            upgraded = 1;
            const size_t head = (size_t)(end + 4 - buffer);
            memmove(buffer, buffer + head, size - head);
            size -= head;
        }
        const size_t taken = takeFrames(buffer, size, at, minGap);
        memmove(buffer, buffer + taken, size - taken);
        size -= taken;
    }

    printf("{\"devices\":[");
    for (int i = 0; i < deviceCount; ++i)
        printf("%s\"%s\"", i ? "," : "", ids[i]);
    printf("],\"samples\":[");
    for (int i = 0; i < deviceCount; ++i)
        printf("%s%lld", i ? "," : "", (long long)samples[i]);
    printf("],\"gaps\":[");
    for (size_t i = 0; i < gapCount; ++i)
        printf("%s[%lld,%lld,%d]", i ? "," : "", (long long)gaps[i].end,
               (long long)gaps[i].length, gaps[i].device);
    printf("]}\n");
    return 0;
}
