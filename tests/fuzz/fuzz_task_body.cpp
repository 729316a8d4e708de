// A task body file Task<N>.ini read through TaskStore::ReadTaskBody.
//
// Properties: no line of the file is lost (recipients, copy recipients and
// attachment path are the first three lines, the message the rest), and a body
// written with WriteTaskBody reads back as the same body.

#include "FuzzSupport.h"
#include "MemoryFiles.h"

#include "platform/LineFile.h"
#include "platform/SecretBox.h"
#include "store/SettingsStore.h"
#include "store/TaskStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = fuzzBytes(data, size);

    MemoryFiles files;
    NoAutostart autostart;
    const SecretBox secrets(QStringLiteral("/nonexistent/vorlantis-fuzz/secret.key")); // never used: no password
    SettingsStore settings(QStringLiteral("/program"), files, secrets, autostart);
    TaskStore store(QStringLiteral("/program"), files, settings);

    files.replace(store.taskBodyPath(1), bytes);
    const TaskBody body = store.ReadTaskBody(1);

    // Missing leading lines read as empty ones.
    QList<QByteArray> expected = splitLines(bytes);
    while (expected.size() < 3)
        expected.append(QByteArray());
    QList<QByteArray> kept{body.recipients, body.cc, body.attachmentPath};
    kept += body.messageLines;
    FUZZ_CHECK(kept == expected);

    store.WriteTaskBody(2, body);
    FUZZ_CHECK(store.ReadTaskBody(2) == body);
    FUZZ_CHECK(files.read(store.taskBodyPath(2)) == joinLines(kept));
    return 0;
}
