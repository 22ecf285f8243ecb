/*
 * Holds the process-wide sound player, the sound folder list and the log hook: the player pointer
 * is atomic, and the folders and the hook each have their own mutex. soundPlayer() falls back to a
 * silent player until setSoundPlayer installs one. soundFolders gives either the folders set by
 * setSoundFolders or two defaults, which findSoundFile searches in order. soundLog sends a line to
 * the hook when one is set, or else to posLogPrint.
 */
#include "sound/soundplayer.h"

#include "pos.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <mutex>

#ifndef QUILLON_SOUND_DIR
#define QUILLON_SOUND_DIR "/usr/local/share/quillon-agent/sounds"
#endif

SoundPlayer::~SoundPlayer() = default;

namespace {

// Plays nothing: the player before one is installed.
class SilentSoundPlayer : public SoundPlayer {
public:
    void play(const QString&, SoundMode) override {}
    void stop() override {}
};

std::atomic<SoundPlayer*> g_player{nullptr};

std::mutex g_folderLock;
QStringList g_folders;   // empty: the default folders

std::mutex g_logLock;
std::function<void(const QString&)> g_logHook;

}  // namespace

SoundPlayer& soundPlayer()
{
    // A function-local static, so a caller always gets a usable player, even before one is
    // installed or after it is cleared with nullptr.
    static SilentSoundPlayer silent;
    SoundPlayer* p = g_player.load(std::memory_order_acquire);
    return p ? *p : silent;
}

void setSoundPlayer(SoundPlayer* p)
{
    // The pointer is only stored, not owned: whoever installs a player keeps it alive until it is
    // cleared again.
    g_player.store(p, std::memory_order_release);
}

QStringList soundFolders()
{
    {
        std::lock_guard<std::mutex> g(g_folderLock);
        // Returned by value under the lock, so a later setSoundFolders call does not change a list
        // already handed out.
        if (!g_folders.isEmpty()) return g_folders;
    }
    // The executable's own link, read once: the playback thread asks too, and
    // this needs no application object.
    static const QString exeDir =
        QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
    // The build's sound directory comes first, so when both folders hold a file of that name, its
    // copy is the one found.
    return {QStringLiteral(QUILLON_SOUND_DIR), exeDir + QStringLiteral("/sounds")};
}

void setSoundFolders(const QStringList& folders)
{
    std::lock_guard<std::mutex> g(g_folderLock);
    g_folders = folders;
}

QString findSoundFile(const QString& fileName, const QStringList& folders)
{
    // Only plain names: a name can never reach outside the sound folders.
    if (fileName.isEmpty() || fileName.contains(QLatin1Char('/')) ||
        fileName == QLatin1String(".") || fileName == QLatin1String(".."))
        return {};
    // The first folder holding a readable regular file wins; a directory or an unreadable file of
    // that name is passed over.
    for (const QString& folder : folders) {
        const QFileInfo f(QDir(folder).filePath(fileName));
        if (f.isFile() && f.isReadable()) return f.absoluteFilePath();
    }
    return {};
}

QString findSoundFile(const QString& fileName)
{
    return findSoundFile(fileName, soundFolders());
}

void setSoundLogHook(std::function<void(const QString&)> hook)
{
    std::lock_guard<std::mutex> g(g_logLock);
    g_logHook = std::move(hook);
}

void soundLog(const QString& line)
{
    std::lock_guard<std::mutex> g(g_logLock);
    // The hook runs with g_logLock held, so a hook that calls soundLog or setSoundLogHook would
    // block on that non-recursive mutex.
    if (g_logHook) {
        g_logHook(line);
        return;
    }
    posLogPrint("SOND] %s\n", line.toUtf8().constData());
}
