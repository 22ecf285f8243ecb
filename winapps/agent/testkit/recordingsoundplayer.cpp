/*
 * A test player that plays nothing and records each call as one text line in calls.
 */
#include "sound/soundplayer.h"

void RecordingSoundPlayer::play(const QString& fileName, SoundMode mode)
{
    // Any mode other than Async and AsyncLoop is recorded as "sync".
    const char* how = mode == SoundMode::Async ? "async" : mode == SoundMode::AsyncLoop ? "loop" : "sync";
    calls << QStringLiteral("play %1 %2").arg(fileName, QLatin1String(how));
}

void RecordingSoundPlayer::stop()
{
    calls << QStringLiteral("stop");
}
