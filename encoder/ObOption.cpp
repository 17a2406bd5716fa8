/*
 * Keeps grouped key/value settings in an INI file through one process-wide QSettings. Reads and
 * writes hold m_lock; value and setValue first reopen if filePath has changed, while setValue and
 * remove end in persist, which flushes the change to disk and restricts the file to its owner.
 */
#include "ObOption.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include "win32/files.h"
#include "win32/module.h"

namespace {
// Separate from m_lock, as the path can be set before an instance exists. filePath takes it while
// m_lock is held, so the two must not be taken in the other order.
std::mutex g_pathLock;
QString g_path;  // empty: the default beside the program
}  // namespace

QString ObOption::applicationDirPath()
{
    const std::wstring folder = win32::ProgramFolder();
    if (folder.empty()) return QStringLiteral(".");
    return QString::fromStdWString(folder);
}

void ObOption::setFilePath(const QString& path)
{
    std::lock_guard<std::mutex> lk(g_pathLock);
    g_path = path;
}

QString ObOption::filePath()
{
    std::lock_guard<std::mutex> lk(g_pathLock);
    return g_path.isEmpty() ? applicationDirPath() + QStringLiteral("/setting.ini") : g_path;
}

ObOption* ObOption::instance()
{
    static ObOption* s_option = new ObOption();  // lives with the process
    return s_option;
}

ObOption::ObOption() : m_settings(new QSettings(filePath(), QSettings::IniFormat)) {}

QVariant ObOption::value(const QString& key, const QString& group)
{
    std::lock_guard<std::mutex> lk(m_lock);
    if (m_settings->fileName() != filePath()) m_settings.reset(new QSettings(filePath(), QSettings::IniFormat));
    // The group stays set on the shared object until endGroup; without that, the next call's group
    // would nest inside it.
    m_settings->beginGroup(group);
    QVariant v = m_settings->value(key);
    m_settings->endGroup();
    return v;
}

void ObOption::setValue(const QVariant& value, const QString& key, const QString& group)
{
    std::lock_guard<std::mutex> lk(m_lock);
    if (m_settings->fileName() != filePath()) m_settings.reset(new QSettings(filePath(), QSettings::IniFormat));
    m_settings->beginGroup(group);
    m_settings->setValue(key, value);
    m_settings->endGroup();
    persist();
}

void ObOption::remove(const QString& key, const QString& group)
{
    std::lock_guard<std::mutex> lk(m_lock);
    m_settings->beginGroup(group);
    m_settings->remove(key);
    m_settings->endGroup();
    persist();
}

// Called with m_lock held.
void ObOption::persist()
{
    // The file holds the push address while a push runs: owner-only. It is
    // created owner-only before the first write, and rewrites keep the mode.
    QByteArray name = QFile::encodeName(m_settings->fileName());
    // No O_TRUNC here: the settings already in the file must survive.
    int fd = win32::OpenOwnerOnly(name.constData(), 0);
    if (fd >= 0) ::close(fd);
    QFile::setPermissions(m_settings->fileName(), QFile::ReadOwner | QFile::WriteOwner);
    m_settings->sync();
    // Repeated in case sync put a new file in place.
    QFile::setPermissions(m_settings->fileName(), QFile::ReadOwner | QFile::WriteOwner);
}
