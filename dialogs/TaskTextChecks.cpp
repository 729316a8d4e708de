/*
 * Refuses texts that could not be stored or mailed as typed. checkTaskTexts() first tests the text
 * fields for characters outside GBK, then the two address fields, and the first problem found
 * becomes the message. Nothing in the form is changed.
 */
#include "TaskTextChecks.h"

#include "mail/AddressList.h"

#include <QStringEncoder>

namespace {

// The first character of `text` that GBK cannot hold; empty when there is none.
QString firstWithoutGbk(const QString& text)
{
    for (qsizetype i = 0; i < text.size();) {
        // A surrogate pair is taken as one character, so an emoji is tested, and named in the
        // message, whole.
        const qsizetype size = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QStringView character = QStringView(text).mid(i, size);
        // A fresh encoder for each character ties the error flag to that character alone.
        QStringEncoder encoder("GBK", QStringEncoder::Flag::Stateless);
        const QByteArray bytes = encoder.encode(character);
        if (encoder.hasError())
            return character.toString();
        i += size;
    }
    return QString();
}

} // namespace

QString checkGbkTexts(const TaskForm& f)
{
    const std::pair<const char16_t*, const QString*> fields[] = {
        {u"年", &f.year}, {u"月", &f.month},     {u"日", &f.day},         {u"周", &f.weekday},
        {u"时", &f.hour}, {u"分", &f.minute},    {u"循环", &f.frequency}, {u"收件人", &f.recipients},
        {u"抄送", &f.cc}, {u"标题", &f.subject}, {u"消息", &f.message},   {u"附件", &f.attachment}};
    for (const auto& [label, text] : fields) {
        const QString bad = firstWithoutGbk(*text);
        if (!bad.isEmpty())
            return QStringLiteral("“%1”一栏含有无法保存的字符“%2”，请删去或换成别的字。")
                .arg(QString::fromUtf16(label), bad);
    }
    return QString();
}

QString checkMailAddresses(const TaskForm& f)
{
    // A reminder keeps whatever its disabled address fields hold, so they are not judged.
    if (!f.mail)
        return QString();
    const std::pair<const char16_t*, const QString*> fields[] = {{u"收件人", &f.recipients}, {u"抄送", &f.cc}};
    for (const auto& [label, text] : fields) {
        const AddressList list = parseAddressList(*text);
        if (!list.ok())
            return QStringLiteral("“%1”一栏的地址“%2”有误。").arg(QString::fromUtf16(label), list.malformed);
        // An empty or blank field passes; text that parses without error yet yields no address
        // does not.
        if (list.addresses.isEmpty() && !text->trimmed().isEmpty())
            return QStringLiteral("“%1”一栏没有地址。").arg(QString::fromUtf16(label));
    }
    return QString();
}

QString checkTaskTexts(const TaskForm& form)
{
    QString error = checkGbkTexts(form);
    if (error.isEmpty())
        error = checkMailAddresses(form);
    return error;
}
