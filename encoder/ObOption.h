// The settings file "setting.ini" in the program folder, through which the
// ObEncoder setters hand the configuration to the workers.
#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>
#include <mutex>

class ObOption
{
public:
    static ObOption* instance();

    // The program folder: the folder of the running executable (there is no
    // application object to ask).
    static QString applicationDirPath();
    // Where the file lives; by default applicationDirPath() + "/setting.ini".
    // Taken into account by the next instance() that opens the file.
    static void setFilePath(const QString& path);
    static QString filePath();

    QVariant value(const QString& key, const QString& group);
    void setValue(const QVariant& value, const QString& key, const QString& group);
    void remove(const QString& key, const QString& group);

private:
    ObOption();
    void persist();

    std::mutex m_lock;  // guards m_settings for readers and writers alike
    std::unique_ptr<QSettings> m_settings;
};
