// The password line on standard input.
#include "console_app/PasswordInput.h"

#include "console/VexelLaunch.h"
#include "platform/ui/Clock.h"

#include <QByteArray>

#include <poll.h>
#include <unistd.h>
#include <cerrno>

namespace vexel {

namespace {

// Collects bytes from a descriptor until a line break, the end of the input or the deadline, and
// decodes them as one line. ReadPasswordLine gathers the raw bytes, and LineText drops a trailing
// carriage return before it measures the length, so that byte does not count.
std::optional<QString> LineText(QByteArray Line) {
    if (Line.endsWith('\r')) Line.chop(1);
    if (Line.size() > console::MaxPasswordBytes) return std::nullopt;
    return QString::fromUtf8(Line);
}

}  // namespace

std::optional<QString> ReadPasswordLine(int Fd, std::int64_t TimeoutMs) {
    const std::int64_t deadline = ui::TickCount() + TimeoutMs;
    QByteArray buffer;
    for (;;) {
        pollfd p{Fd, POLLIN, 0};
        // Polls without waiting; the pause is ui::Sleep below, so the deadline follows the same
        // clock as ui::TickCount.
        const int ready = ::poll(&p, 1, 0);
        if (ready < 0 && errno != EINTR) return std::nullopt;
        if (ready > 0) {
            if (p.revents & POLLNVAL) return std::nullopt;
            char chunk[256];
            const ssize_t n = ::read(Fd, chunk, sizeof chunk);
            if (n < 0) {
                if (errno != EINTR && errno != EAGAIN) return std::nullopt;
            } else if (n == 0) {
                if (buffer.isEmpty()) return std::nullopt;
                return LineText(buffer);
            } else {
                buffer.append(chunk, n);
                const qsizetype end = buffer.indexOf('\n');
                if (end >= 0) return LineText(buffer.left(end));
                // A carriage return may still come before the line break.
                if (buffer.size() > console::MaxPasswordBytes + 1) return std::nullopt;
                continue;
            }
        }
        if (ui::TickCount() >= deadline) return std::nullopt;
        ui::Sleep(10);
    }
}

}  // namespace vexel
