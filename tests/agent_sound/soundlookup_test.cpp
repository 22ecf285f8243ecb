// Sound file lookup (installed folder first, then beside the program), the
// silent default player and the recording test double.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "sound/soundplayer.h"

namespace {

// Writes only the four bytes "RIFF": lookup needs the file to exist, not to be a playable wave. A
// failed ASSERT here returns from touch alone, not from the calling test.
void touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("RIFF");
}

}  // namespace

TEST(SoundLookup, DefaultFoldersAreTheShareFolderThenBesideTheProgram)
{
    // An empty list puts back the default folders, so earlier tests' folders do not leak in.
    setSoundFolders({});
    const QStringList folders = soundFolders();
    ASSERT_EQ(folders.size(), 2);
    EXPECT_TRUE(folders[0].endsWith(QStringLiteral("/share/quillon-agent/sounds"))) << folders[0].toStdString();
    EXPECT_TRUE(QFileInfo(folders[0]).isAbsolute());
    // The program's folder is taken from the canonical target of /proc/self/exe.
    const QString exeDir = QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
    EXPECT_EQ(folders[1], exeDir + QStringLiteral("/sounds"));
}

TEST(SoundLookup, FirstFolderHoldingTheFileWins)
{
    QTemporaryDir first, second;
    ASSERT_TRUE(first.isValid() && second.isValid());
    // welcome.wav is in both folders and Beep.wav only in the second, so one lookup shows
    // precedence and the other shows fallback.
    touch(second.filePath(QStringLiteral("Beep.wav")));
    touch(first.filePath(QStringLiteral("welcome.wav")));
    touch(second.filePath(QStringLiteral("welcome.wav")));
    const QStringList folders{first.path(), second.path()};

    EXPECT_EQ(findSoundFile(QStringLiteral("welcome.wav"), folders), first.filePath(QStringLiteral("welcome.wav")));
    EXPECT_EQ(findSoundFile(QStringLiteral("Beep.wav"), folders), second.filePath(QStringLiteral("Beep.wav")));
    EXPECT_TRUE(findSoundFile(QStringLiteral("goodbye.wav"), folders).isEmpty());

    // The installed folders are used unless replaced.
    setSoundFolders(folders);
    // Without a folder list, findSoundFile searches the folders last given to setSoundFolders.
    EXPECT_EQ(findSoundFile(QStringLiteral("Beep.wav")), second.filePath(QStringLiteral("Beep.wav")));
    setSoundFolders({});
    EXPECT_EQ(soundFolders().size(), 2);
}

TEST(SoundLookup, OnlyPlainNamesOfReadableFilesAreFound)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(QDir(root.path()).mkdir(QStringLiteral("sounds")));
    const QString sounds = root.filePath(QStringLiteral("sounds"));
    // secret.wav sits one level above sounds, so "../secret.wav" would name a real file if
    // relative paths were followed. folder.wav below is a directory with a wave name.
    touch(root.filePath(QStringLiteral("secret.wav")));
    ASSERT_TRUE(QDir(sounds).mkdir(QStringLiteral("folder.wav")));
    const QStringList folders{sounds};

    // Each of these names gives an empty result: paths, empty and dot entries, and directories.
    for (const char* name : {"../secret.wav", "/etc/passwd", "", ".", "..", "folder.wav"})
        EXPECT_TRUE(findSoundFile(QString::fromUtf8(name), folders).isEmpty()) << name;
}

TEST(SoundPlayerInstall, SilentUntilSetAndAfterReset)
{
    SoundPlayer& silent = soundPlayer();
    silent.play(QStringLiteral("Beep.wav"), SoundMode::Sync);   // returns at once, does nothing
    silent.stop();

    RecordingSoundPlayer rec;
    setSoundPlayer(&rec);
    EXPECT_EQ(&soundPlayer(), &rec);
    soundPlayer().play(QStringLiteral("RingVol3.wav"), SoundMode::AsyncLoop);
    soundPlayer().play(QStringLiteral("startCap.wav"), SoundMode::Async);
    soundPlayer().play(QStringLiteral("pauseCap.wav"), SoundMode::Sync);
    soundPlayer().stop();
    EXPECT_EQ(rec.calls, (QStringList{"play RingVol3.wav loop", "play startCap.wav async",
                                      "play pauseCap.wav sync", "stop"}));

    // Reset before rec leaves scope, so soundPlayer() goes back to the silent default instead of
    // returning rec.
    setSoundPlayer(nullptr);
    EXPECT_EQ(&soundPlayer(), &silent);
}
