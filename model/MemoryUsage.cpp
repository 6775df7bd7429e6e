// The console's own memory figure.
#include "model/MemoryUsage.h"

#include <unistd.h>
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QtGlobal>
#include <stdexcept>

// Takes the resident page count from the second field of /proc/self/statm and multiplies it by the
// page size.
int CurrentMemoryUsage() {
    // The resident set is this platform's working set.
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) throw std::runtime_error("process memory counters cannot be read");
    const QList<QByteArray> fields = statm.readAll().split(' ');
    bool ok = false;
    // ok stays false when there is no second field, so short and unparsable text end in the same
    // throw.
    const qint64 pages = fields.size() > 1 ? fields[1].trimmed().toLongLong(&ok) : 0;
    if (!ok) throw std::runtime_error("process memory counters cannot be read");
    const qint64 bytes = pages * static_cast<qint64>(sysconf(_SC_PAGESIZE));
    // From 2 GiB the int turns negative; from 4 GiB it wraps.
    return static_cast<int>(static_cast<quint32>(bytes));
}
