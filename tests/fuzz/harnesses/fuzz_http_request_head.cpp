// The data server's HTTP front: any bytes read from a connection either need more bytes, make a
// complete request head, or are refused with 400, 413 or 431, and nothing else. A complete head
// lies within the limits and reads the same from its own bytes; a prefix of a complete head is
// never refused, and once a prefix is refused, so is everything that follows from it.

#include "byte_reader.h"
#include "server/http_request_head.h"

namespace
{

using State = HttpHeadParse::State;

bool isToken(const QByteArray &text)
{
    static const QByteArray others("!#$%&'*+-.^_`|~");
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(quint8(c)) || others.contains(c);
    });
}

void checkComplete(const QByteArrayView data, const HttpHeadParse &parse)
{
    const HttpRequestHead &head = parse.head;
    FUZZ_CHECK(parse.length > 0 && parse.length <= data.size());
    FUZZ_CHECK(parse.length <= kMaxRequestHeadBytes);
    FUZZ_CHECK(data.first(parse.length).endsWith("\r\n\r\n"));
    FUZZ_CHECK(isToken(head.method));
    FUZZ_CHECK(head.target.startsWith('/'));
    FUZZ_CHECK(head.minorVersion == 0 || head.minorVersion == 1);
    FUZZ_CHECK(head.headers.size() <= kMaxRequestHeaders);
    for (const auto &[name, value] : head.headers) {
        FUZZ_CHECK(isToken(name) && name == name.toLower());
        FUZZ_CHECK(value == value.trimmed() || value.contains('\t') || value.isEmpty());
    }
    FUZZ_CHECK(head.path() + (head.hasQuery() ? '?' + head.query() : QByteArray()) == head.target);
    // The routes' questions have answers for every head.
    (void)head.keepsAlive();
    FUZZ_CHECK(!head.isValidWebSocketUpgrade() || head.asksForWebSocket());

    const HttpHeadParse again = parseHttpRequestHead(data.first(parse.length));
    FUZZ_CHECK(again.state == State::Complete && again.length == parse.length);
    FUZZ_CHECK(again.head.target == head.target && again.head.headers == head.headers);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const HttpHeadParse parse = parseHttpRequestHead(bytes);
    switch (parse.state) {
    case State::Incomplete:
        FUZZ_CHECK(bytes.size() <= kMaxRequestHeadBytes);
        break;
    case State::Refused:
        FUZZ_CHECK(parse.status == 400 || parse.status == 413 || parse.status == 431);
        break;
    case State::Complete:
        checkComplete(bytes, parse);
        break;
    }

    // Bytes arrive in pieces: a shorter prefix never decides more than the whole.
    const qsizetype cut = bytes.size() / 2;
    const HttpHeadParse prefix = parseHttpRequestHead(bytes.first(cut));
    if (parse.state == State::Complete && cut < parse.length)
        FUZZ_CHECK(prefix.state == State::Incomplete);
    if (prefix.state == State::Refused)
        FUZZ_CHECK(parse.state == State::Refused && parse.status == prefix.status);
    if (prefix.state == State::Complete)
        FUZZ_CHECK(parse.state == State::Complete && parse.length == prefix.length);
    return 0;
}
