/*
 * Builds the task editor dialog and carries a task from its stored line to the controls and back.
 * An opening call picks the mode, fills the controls and ends in finishOpening(), which keeps a
 * copy of the form for the unsaved-changes question. From then on, changed schedule fields refresh
 * the preview through composeTask(), and the two save commands meet in commit(), which composes
 * the form again and hands the change to the list guard. Filling the controls raises the same
 * signals as typing, so the order of the setting calls matters and some signals are blocked.
 */
#include "Unit2.h"

#include "DialogLook.h"
#include "ProgramFont.h"

#include "platform/AppError.h"
#include "platform/Clock.h"
#include "platform/Prompts.h"
#include "platform/TextCodec.h"
#include "store/ListGuard.h"
#include "store/SettingsStore.h"
#include "store/TaskStore.h"
#include "store/Words.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <memory>

namespace {

QLineEdit* makeEdit(const char* name, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    return edit;
}

QPushButton* makeButton(const char* name, const QString& caption, QWidget* parent)
{
    // Standard push buttons, reached with Tab or their Alt key, and never the
    // default button: Enter in a field never saves (keyPressEvent).
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

QLabel* makeLabel(const QString& text, QWidget* buddy, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setBuddy(buddy);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

void emptyAndEnable(QLineEdit* edit, bool enabled, bool empty)
{
    if (empty)
        edit->clear();
    edit->setEnabled(enabled);
}

// Bytes `from` (counted from 1) to `from + count - 1` of a task text: the
// editor reads the schedule fields of a stored line by their fixed places.
QString bytesAt(const QByteArray& text, qsizetype from, qsizetype count)
{
    // With `from` 6 and `count` 2, "2024-03-05" gives "03". A text too short for the place gives
    // an empty result.
    return fromGbk(text.mid(from - 1, count));
}

QString taskGoneText()
{
    return QStringLiteral("该定时任务已不存在，无法编辑");
}

} // namespace

TForm2::TForm2(TaskStore& tasks, const CurrentSettings& settings, Prompts& prompts, const Clock& clock,
               ListGuard& guard, QWidget* parent)
    : QDialog(parent, dialogFlags()), m_tasks(tasks), m_settings(settings), m_prompts(prompts), m_clock(clock),
      m_guard(guard)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("新增定时任务"));
    setModal(true);
    setFont(programFont());
    m_chooseFile = [](QWidget* parent, const QString& folder) {
        // "*" and not "*.*": a file name without a dot is a file too.
        return QFileDialog::getOpenFileName(parent, QStringLiteral("选择附件"), folder, QStringLiteral("所有文件 (*)"));
    };
    buildControls();

    // The toggled signal is not connected yet, so the effects are applied by hand.
    m_mailButton->setChecked(true);
    applyActionEffects();

    // The two radio buttons exclude one another, so choosing the reminder toggles this one as well
    // and one connection serves both.
    connect(m_mailButton, &QRadioButton::toggled, this, [this] { applyActionEffects(); });
    // Qt runs the slots of a signal in the order they were connected. The effects are connected
    // before updatePreview(), both here and for m_every, so the last preview sees the fields after
    // the unused ones were emptied.
    connect(m_frequency, &QComboBox::currentTextChanged, this,
            [this](const QString& text) { applyFrequencyEffects(text); });
    connect(m_browse, &QPushButton::clicked, this, [this] { browse(); });
    connect(m_clear, &QPushButton::clicked, m_attachment, &QLineEdit::clear);
    connect(m_add, &QPushButton::clicked, this, [this] { add(); });
    connect(m_edit, &QPushButton::clicked, this, [this] { edit(); });
    connect(m_cancel, &QPushButton::clicked, this, &TForm2::reject);
    connect(m_every, &QLineEdit::textChanged, this, [this] { applyFrequencyEffects(m_frequency->currentText()); });
    for (QLineEdit* edit : {m_year, m_month, m_day, m_weekday, m_hour, m_minute, m_every, m_until, m_times})
        connect(edit, &QLineEdit::textChanged, this, [this] { updatePreview(); });
    connect(m_frequency, &QComboBox::currentTextChanged, this, [this] { updatePreview(); });
}

void TForm2::setRunPreview(RunPreview preview)
{
    m_preview = std::move(preview);
    updatePreview();
}

QString TForm2::previewText() const
{
    return m_nextRuns->text();
}

void TForm2::updatePreview()
{
    if (!m_preview) {
        m_nextRuns->clear();
        return;
    }
    const ComposedTask composed = composeTask(form(), 0);
    // A title that is too long is found after the entry has been filled, so it does not keep the
    // run times from being shown.
    if (!composed.ok() && !composed.error.contains(QStringLiteral("标题"))) {
        m_nextRuns->setText(QStringLiteral("接下来的执行时间：（%1）").arg(composed.error));
        return;
    }
    // dayOfWeek() runs from 1 for Monday to 7 for Sunday, hence the minus one below: a Tuesday
    // gives 2 and picks index 1, 二.
    static const QString days = QStringLiteral("一二三四五六日");
    QStringList times;
    for (const QDateTime& at : m_preview(composed.task.entry, m_clock.now()))
        times.append(at.toString(QStringLiteral("yyyy-MM-dd hh:mm")) + QStringLiteral(" 周") +
                     days[at.date().dayOfWeek() - 1]);
    m_nextRuns->setText(times.isEmpty() ? QStringLiteral("接下来的执行时间：无（不会再执行）")
                                        : QStringLiteral("接下来的执行时间：") + times.join(QStringLiteral("；")));
    // A longer list takes another line.
    if (m_fields)
        growToContents();
}

void TForm2::buildControls()
{
    // Made in this order, which is also the order of the focus chain.
    QWidget* top = buildSchedulePanel();
    QWidget* middle = buildMailGroup();
    // Has to follow buildSchedulePanel(), which creates the four widgets that this panel takes
    // over.
    QWidget* bottom = buildCommandPanel();

    // The fields scroll on a screen too small for them (a laptop at twice
    // the scale); the commands stay in sight under them.
    auto* fields = new QWidget;
    m_fields = fields;
    m_bottom = bottom;
    auto* fieldsColumn = new QVBoxLayout(fields);
    fieldsColumn->setContentsMargins(0, 0, 0, 0);
    fieldsColumn->addWidget(top);
    fieldsColumn->addWidget(middle, 1);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("FieldsScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    // The scroll area takes ownership of `fields`, made without a parent; the two panels, made as
    // children of the dialog, were moved into it when its layout took them.
    scroll->setWidget(fields);
    auto* column = new QVBoxLayout(this);
    column->addWidget(scroll, 1);
    column->addWidget(bottom);

    // Top to bottom as the fields stand, the commands last.
    QWidget* chain[] = {m_mailButton, m_reminderButton, m_year,      m_month,      m_day,   m_weekday,
                        m_hour,       m_minute,         m_frequency, m_recipients, m_cc,    m_subject,
                        m_message,    m_attachment,     m_browse,    m_clear,      m_every, m_until,
                        m_times,      m_powerOff,       m_add,       m_edit,       m_cancel};
    // Linked pair by pair from the front. m_every, m_until and m_times are created with the
    // schedule but stand in the bottom panel, so the order of creation alone would place them
    // before the mail fields.
    for (std::size_t i = 1; i < std::size(chain); ++i)
        setTabOrder(chain[i - 1], chain[i]);

    // Set first, because growToContents() starts from the current size and does not go below it:
    // 470 by 420 is the lower bound here.
    resize(470, 420);
    growToContents();
}

QWidget* TForm2::buildSchedulePanel()
{
    // Top panel: action and schedule.
    auto* top = new QFrame(this);
    top->setFrameStyle(QFrame::Panel | QFrame::Raised);
    auto* topGrid = new QGridLayout(top);

    m_mailButton = new QRadioButton(QStringLiteral("定时邮件"), top);
    m_mailButton->setObjectName(QStringLiteral("RadioButton1"));
    m_reminderButton = new QRadioButton(QStringLiteral("定时提醒"), top);
    m_reminderButton->setObjectName(QStringLiteral("RadioButton2"));
    auto* actions = new QHBoxLayout;
    actions->addWidget(m_mailButton);
    actions->addWidget(m_reminderButton);
    actions->addStretch();
    topGrid->addLayout(actions, 0, 0, 1, 8);

    m_year = makeEdit("Edit_nian", top);
    m_month = makeEdit("Edit_yue", top);
    m_day = makeEdit("Edit_ri", top);
    m_weekday = makeEdit("Edit_zhou", top);
    m_hour = makeEdit("Edit_shi", top);
    m_minute = makeEdit("Edit_fen", top);
    m_frequency = new QComboBox(top);
    m_frequency->setObjectName(QStringLiteral("ComboBox1"));
    // Free text is let in here and refused by scheduleProblem() on saving. It also lets a stored
    // frequency outside the list be shown as it is; NoInsert keeps typed text out of the list.
    m_frequency->setEditable(true);
    m_frequency->setInsertPolicy(QComboBox::NoInsert);
    // The same words are compared in applyFrequencyEffects() and scheduleProblem(), so a change
    // here has to be made there too.
    m_frequency->addItems({QStringLiteral("一次"), QStringLiteral("每天"), QStringLiteral("每周"),
                           QStringLiteral("每月"), QStringLiteral("每年"), QStringLiteral("工作日")});
    m_frequency->setToolTip(QStringLiteral("工作日：按国家公布的放假和调休安排，放假不执行，调休上班的周末执行。\n"
                                           "每周可填几个周几（如 一三五）；每月的“日”可填 末（最后一天）"
                                           "或 第1 到 第5 并填“周”（如 第1、一：每月第一个周一）。"));
    // This field, the next two and the label for the next runs get no place in this grid;
    // buildCommandPanel() moves them to its own panel.
    m_every = makeEdit("EditEvery", top);
    m_every->setToolTip(
        QStringLiteral("每天或每周的任务每隔几天或几周执行一次，从“年”“月”“日”的日期开始；留空为每次都执行。"));
    m_until = makeEdit("EditUntil", top);
    m_until->setPlaceholderText(QStringLiteral("yyyy-mm-dd"));
    m_until->setToolTip(QStringLiteral("最后可以执行的日期；留空为不结束。"));
    m_times = makeEdit("EditTimes", top);
    m_times->setToolTip(QStringLiteral("还要执行的次数，到次数后任务结束；留空为不限次数。"));
    m_nextRuns = new QLabel(top);
    m_nextRuns->setObjectName(QStringLiteral("NextRuns"));
    m_nextRuns->setWordWrap(true);

    topGrid->addWidget(makeLabel(QStringLiteral("年："), m_year, top), 1, 0);
    topGrid->addWidget(m_year, 1, 1);
    topGrid->addWidget(makeLabel(QStringLiteral("月："), m_month, top), 1, 2);
    topGrid->addWidget(m_month, 1, 3);
    topGrid->addWidget(makeLabel(QStringLiteral("日："), m_day, top), 1, 4);
    topGrid->addWidget(m_day, 1, 5);
    topGrid->addWidget(makeLabel(QStringLiteral("周："), m_weekday, top), 1, 6);
    topGrid->addWidget(m_weekday, 1, 7);
    topGrid->addWidget(makeLabel(QStringLiteral("时："), m_hour, top), 2, 0);
    topGrid->addWidget(m_hour, 2, 1);
    topGrid->addWidget(makeLabel(QStringLiteral("分："), m_minute, top), 2, 2);
    topGrid->addWidget(m_minute, 2, 3);
    topGrid->addWidget(makeLabel(QStringLiteral("循环："), m_frequency, top), 2, 4);
    topGrid->addWidget(m_frequency, 2, 5, 1, 3);
    return top;
}

QWidget* TForm2::buildMailGroup()
{
    // Middle group: the mail.
    auto* middle = new QGroupBox(this);
    auto* midGrid = new QGridLayout(middle);
    m_recipients = makeEdit("Edit3", middle);
    m_cc = makeEdit("Edit4", middle);
    m_subject = makeEdit("Edit5", middle);
    m_message = new QPlainTextEdit(middle);
    m_message->setObjectName(QStringLiteral("Memo1"));
    m_message->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_message->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_message->setTabChangesFocus(true);
    m_attachment = makeEdit("Edit6", middle);
    m_browse = makeButton("SpeedButton1", QStringLiteral("浏览…(&B)"), middle);
    m_clear = makeButton("SpeedButton2", QStringLiteral("清除(&L)"), middle);

    midGrid->addWidget(makeLabel(QStringLiteral("收件人："), m_recipients, middle), 0, 0);
    midGrid->addWidget(m_recipients, 0, 1, 1, 3);
    midGrid->addWidget(makeLabel(QStringLiteral("抄送："), m_cc, middle), 1, 0);
    midGrid->addWidget(m_cc, 1, 1, 1, 3);
    midGrid->addWidget(makeLabel(QStringLiteral("标题："), m_subject, middle), 2, 0);
    midGrid->addWidget(m_subject, 2, 1, 1, 3);
    QLabel* messageLabel = makeLabel(QStringLiteral("消息："), m_message, middle);
    messageLabel->setAlignment(Qt::AlignRight | Qt::AlignTop);
    midGrid->addWidget(messageLabel, 3, 0);
    midGrid->addWidget(m_message, 3, 1, 1, 3);
    midGrid->addWidget(makeLabel(QStringLiteral("附件："), m_attachment, middle), 4, 0);
    midGrid->addWidget(m_attachment, 4, 1);
    midGrid->addWidget(m_browse, 4, 2);
    midGrid->addWidget(m_clear, 4, 3);
    // Filled with the day and time each run is for.
    auto* placeholders =
        new QLabel(QStringLiteral("标题和消息中可用：{日期} {时间} {星期} {年} {月} {日} {昨天} {上月}"), middle);
    placeholders->setObjectName(QStringLiteral("PlaceholderList"));
    placeholders->setTextInteractionFlags(Qt::TextSelectableByMouse);
    placeholders->setWordWrap(true);
    midGrid->addWidget(placeholders, 5, 1, 1, 3);
    return middle;
}

QWidget* TForm2::buildCommandPanel()
{
    // Bottom panel: power-off and the two commands.
    auto* bottom = new QFrame(this);
    bottom->setFrameStyle(QFrame::Panel | QFrame::Raised);
    auto* bottomColumn = new QVBoxLayout(bottom);
    // The end, the count and the interval, and the next runs, above the
    // commands: the commands keep their place at the foot of the window.
    auto* ruleRow = new QHBoxLayout;
    // The casts give the list a single element type, which the loop needs because line edits and a
    // label are mixed.
    for (QWidget* field : {static_cast<QWidget*>(m_every), static_cast<QWidget*>(m_until),
                           static_cast<QWidget*>(m_times), static_cast<QWidget*>(m_nextRuns)})
        field->setParent(bottom);
    ruleRow->addWidget(makeLabel(QStringLiteral("间隔："), m_every, bottom));
    ruleRow->addWidget(m_every);
    ruleRow->addWidget(makeLabel(QStringLiteral("结束："), m_until, bottom));
    ruleRow->addWidget(m_until, 2);
    ruleRow->addWidget(makeLabel(QStringLiteral("次数："), m_times, bottom));
    ruleRow->addWidget(m_times);
    bottomColumn->addLayout(ruleRow);
    bottomColumn->addWidget(m_nextRuns);
    auto* bottomRow = new QHBoxLayout;
    bottomColumn->addLayout(bottomRow);
    m_powerOff = new QCheckBox(QStringLiteral("关机"), bottom);
    m_powerOff->setObjectName(QStringLiteral("CheckBox1"));
    m_add = makeButton("SpeedButton3", QStringLiteral("新增(&N)"), bottom);
    m_edit = makeButton("SpeedButton4", QStringLiteral("编辑(&E)"), bottom);
    bottomRow->addWidget(new QLabel(QStringLiteral("发送后执行"), bottom));
    bottomRow->addWidget(m_powerOff);
    bottomRow->addStretch();
    m_cancel = makeButton("CancelButton", QStringLiteral("取消"), bottom);
    bottomRow->addWidget(m_add);
    bottomRow->addWidget(m_edit);
    bottomRow->addWidget(m_cancel);
    return bottom;
}

TaskForm TForm2::form() const
{
    TaskForm f;
    f.year = m_year->text();
    f.month = m_month->text();
    f.day = m_day->text();
    f.weekday = m_weekday->text();
    f.hour = m_hour->text();
    f.minute = m_minute->text();
    f.frequency = m_frequency->currentText();
    f.mail = m_mailButton->isChecked();
    f.powerOff = m_powerOff->isChecked();
    f.recipients = m_recipients->text();
    f.cc = m_cc->text();
    f.subject = m_subject->text();
    f.attachment = m_attachment->text();
    f.message = m_message->toPlainText();
    // Trimmed here because composeTask() trims just the six date, weekday and time fields, while
    // numberIn() and typedDate() accept no blanks.
    f.every = m_every->text().trimmed();
    f.until = m_until->text().trimmed();
    f.times = m_times->text().trimmed();
    // No control shows these two; they were put aside on opening, so that saving an edited task
    // does not lose its pause or its skipped day.
    f.paused = m_paused;
    f.skip = m_skip;
    return f;
}

// Serves both the opening and commit(), which writes the trimmed texts back. The frequency is left
// to showForm().
void TForm2::setScheduleTexts(const TaskForm& f)
{
    m_year->setText(f.year);
    m_month->setText(f.month);
    m_day->setText(f.day);
    m_weekday->setText(f.weekday);
    m_hour->setText(f.hour);
    m_minute->setText(f.minute);
    // The interval changes which date fields are in use; the caller applies
    // the effects once every field is set.
    const QSignalBlocker block(m_every);
    // Unblocked, this would run applyFrequencyEffects() with the frequency still showing from the
    // task opened before, and could empty date fields that were just filled.
    m_every->setText(f.every);
    m_until->setText(f.until);
    m_times->setText(f.times);
}

void TForm2::showForm(const TaskForm& f)
{
    setScheduleTexts(f);
    {
        // The opening applies the frequency effects itself, after the fields are set.
        const QSignalBlocker block(m_frequency);
        m_frequency->setCurrentText(f.frequency);
    }
    m_recipients->setText(f.recipients);
    m_cc->setText(f.cc);
    m_subject->setText(f.subject);
    m_attachment->setText(f.attachment);
    m_message->setPlainText(f.message);
    m_powerOff->setChecked(f.powerOff);
}

void TForm2::applyActionEffects()
{
    const bool mail = m_mailButton->isChecked();
    // Disabling keeps the contents: a reminder is saved with them. The
    // fields look disabled as the desktop's style draws it.
    for (QLineEdit* edit : {m_recipients, m_cc, m_attachment})
        edit->setEnabled(mail);
    m_browse->setEnabled(mail);
    m_clear->setEnabled(mail);
    m_powerOff->setEnabled(mail);
}

// Marks the fields the chosen frequency uses, then empties and disables the rest. 每周 with interval
// 2 uses the weekday and the whole date; with the interval blank the date fields are emptied. An
// interval that is no number converts to 0 and counts as none. m_every itself is not touched, so
// the calls cannot lead back here.
void TForm2::applyFrequencyEffects(const QString& frequency)
{
    bool year = false;
    bool month = false;
    bool day = false;
    bool weekday = false;
    // An interval counts from the day in the date fields.
    const bool interval = m_every->text().trimmed().toInt() > 1;
    if (frequency == QStringLiteral("一次")) {
        year = month = day = true;
    } else if (frequency == QStringLiteral("每天") || frequency == QStringLiteral("工作日")) {
        year = month = day = interval && frequency == QStringLiteral("每天");
    } else if (frequency == QStringLiteral("每周")) {
        weekday = true;
        year = month = day = interval;
    } else if (frequency == QStringLiteral("每月")) {
        day = true;
        weekday = true; // for 末 and 第N: which weekday
    } else if (frequency == QStringLiteral("每年")) {
        month = day = true;
    } else {
        // Reached while a word is half typed in the editable box, for example 每; emptying fields
        // at that point would lose input.
        return; // any other text changes nothing
    }
    // An enabled field keeps its text: going back to "一次" does not refill.
    emptyAndEnable(m_year, year, !year);
    emptyAndEnable(m_month, month, !month);
    emptyAndEnable(m_day, day, !day);
    emptyAndEnable(m_weekday, weekday, !weekday);
}

void TForm2::prepareNew()
{
    m_mode = Mode::NewMode;
    // No stored task belongs to the dialog in this mode; commit() takes the number from the
    // settings instead.
    m_taskNumber = -1;

    // Read once, so the date and time fields belong to the same moment even when midnight passes.
    const QDateTime now = m_clock.now();
    m_year->setText(now.toString(QStringLiteral("yyyy")));
    m_month->setText(now.toString(QStringLiteral("MM")));
    m_day->setText(now.toString(QStringLiteral("dd")));
    m_hour->setText(now.toString(QStringLiteral("HH")));
    m_minute->setText(now.toString(QStringLiteral("mm")));
    m_weekday->clear();
    m_weekday->setEnabled(false);

    m_recipients->setEnabled(true);
    m_cc->setEnabled(true);
    m_attachment->setEnabled(true);
    m_browse->setEnabled(true);
    m_clear->setEnabled(true);
    m_powerOff->setEnabled(true);
    // A new task does not power the machine off because an earlier one did.
    m_powerOff->setChecked(false);

    // setChecked() raises no signal when the button is checked already, so the effects are applied
    // explicitly.
    m_mailButton->setChecked(true);
    applyActionEffects();

    m_recipients->clear();
    m_cc->clear();
    m_subject->clear();
    m_attachment->clear();
    m_message->clear();
    m_every->clear();
    m_until->clear();
    m_times->clear();
    // These have no control to clear, and left alone they would pass from a task edited earlier to
    // the new one.
    m_paused = false;
    m_skip = QDate();

    {
        const QSignalBlocker block(m_frequency);
        m_frequency->setCurrentText(QStringLiteral("一次"));
    }
    applyFrequencyEffects(QStringLiteral("一次"));
    finishOpening();
}

void TForm2::growToContents()
{
    // Everything in sight where the screen has room for it (the placing of
    // windows cuts it to the screen): the fields without scrolling, the
    // wrapped texts on as many lines as they take at this width.
    const QMargins margins = layout()->contentsMargins();
    // The current width is kept unless the fields ask for more. Heights are then taken at that
    // width, since a wrapped label needs more lines when it is narrow.
    const int inner = std::max(width() - margins.left() - margins.right(), m_fields->sizeHint().width());
    const auto heightAt = [inner](const QWidget* part) {
        return part->hasHeightForWidth() ? std::max(part->heightForWidth(inner), part->minimumSizeHint().height())
                                         : part->sizeHint().height();
    };
    const int natural =
        heightAt(m_fields) + layout()->spacing() + heightAt(m_bottom) + margins.top() + margins.bottom();
    // The window grows but does not shrink here: at a height of 420, a need of 500 gives 500 and a
    // need of 380 leaves 420.
    const QSize wanted(inner + margins.left() + margins.right(), std::max(height(), natural));
    if (wanted != size())
        resize(wanted);
}

// Has to come after the controls and m_mode are set. Reusing a completed task counts as adding, so
// it gets the add button and the title of a new task.
void TForm2::finishOpening()
{
    updatePreview();
    growToContents();
    // The title says what "保存" will do: a new task, or a change to this one.
    setWindowTitle(m_mode == Mode::EditMode ? QStringLiteral("编辑定时任务") : QStringLiteral("新增定时任务"));
    m_add->setEnabled(m_mode != Mode::EditMode);
    m_edit->setEnabled(m_mode == Mode::EditMode);
    // Copied last: a field filled after this would look like an unsaved change to reject().
    m_opened = form();
}

bool TForm2::prepareEdit(qsizetype pendingIndex)
{
    return prepareEntry(m_tasks.pending(), pendingIndex, Mode::EditMode);
}

bool TForm2::prepareReuse(qsizetype completedIndex)
{
    return prepareEntry(m_tasks.completed(), completedIndex, Mode::ReuseMode);
}

// Everything that can fail comes before the first change, so on false the mode and the controls
// are as they were.
bool TForm2::prepareEntry(const TaskList& list, qsizetype index, Mode mode)
{
    if (index < 0 || index >= list.size())
        return false;
    const TaskEntry entry = ParseTaskEntry(list.line(index));
    TaskBody body;
    // A line without a readable number owns no body file.
    if (entry.numberValid) {
        try {
            body = m_tasks.ReadTaskBody(entry.taskNumber);
        } catch (const AppError& e) {
            m_prompts.error(e.text());
            return false;
        }
    }

    m_mode = mode;
    // A reused task drops its old number; commit() gives it one from the settings.
    m_taskNumber = mode == Mode::EditMode ? entry.taskNumber : -1;

    if (entry.action == Words::actionMail())
        m_mailButton->setChecked(true);
    else
        m_reminderButton->setChecked(true);
    applyActionEffects();

    TaskForm f;
    // Fixed places in the stored texts: in "2024-03-05" the year is bytes 1 to 4, the month 6 and
    // 7, the day 9 and 10; in "09:30" the minute is bytes 4 and 5. The weekday follows the four
    // bytes of 星期.
    f.year = bytesAt(entry.dateText, 1, 4);
    f.month = bytesAt(entry.dateText, 6, 2);
    f.day = bytesAt(entry.dateText, 9, 2);
    f.weekday = bytesAt(entry.weekdayText, 5, 2);
    f.hour = bytesAt(entry.timeText, 1, 2);
    f.minute = bytesAt(entry.timeText, 4, 2);
    f.frequency = fromGbk(entry.frequency);
    f.recipients = fromGbk(body.recipients);
    f.cc = fromGbk(body.cc);
    f.subject = fromGbk(entry.subject);
    f.attachment = fromGbk(body.attachmentPath);
    f.message = messageText(body.messageLines);
    f.powerOff = entry.powersOff();
    // Runs after the fixed reads and replaces what they cut: 第2 takes three bytes, so the two
    // bytes read at the day's place are not enough.
    readRuleFields(entry, f);
    m_paused = f.paused;
    m_skip = f.skip;
    showForm(f);
    // Follows showForm(), which sets the frequency with its signal blocked. Wildcards such as ****
    // in fields that a listed frequency does not use are emptied here.
    applyFrequencyEffects(f.frequency);
    finishOpening();
    return true;
}

void TForm2::openNew()
{
    prepareNew();
    exec();
}

void TForm2::openEdit(qsizetype pendingIndex)
{
    if (prepareEdit(pendingIndex))
        exec();
}

void TForm2::openReuse(qsizetype completedIndex)
{
    if (prepareReuse(completedIndex))
        exec();
}

void TForm2::reject()
{
    // Cancel, Esc and the close box all end up here. The whole form is compared by value, so text
    // that was changed and put back asks nothing.
    if (form() != m_opened && !m_prompts.confirm(QStringLiteral("所做的修改尚未保存，确定要放弃吗？")))
        return;
    QDialog::reject();
}

void TForm2::keyPressEvent(QKeyEvent* event)
{
    // No button is the default: Enter presses only the button that has the
    // focus, and does nothing in a field.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // The memo handles Enter itself as a line break, so such a press does not reach this code.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button && button->isEnabled())
            button->click();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

QString TForm2::chooserFolder() const
{
    // The folder of the file in the field, else the one last chosen from,
    // else the user's home; never the program's own folder.
    const QFileInfo current(m_attachment->text().trimmed());
    // A relative path is passed over, because it would be resolved against the process's working
    // directory. A folder that no longer exists falls through to the next choice.
    if (!m_attachment->text().trimmed().isEmpty() && current.isAbsolute() && QFileInfo(current.absolutePath()).isDir())
        return current.absolutePath();
    if (!m_lastFolder.isEmpty() && QFileInfo(m_lastFolder).isDir())
        return m_lastFolder;
    return QDir::homePath();
}

void TForm2::browse()
{
    const QString path = m_chooseFile(this, chooserFolder());
    // An empty path means the chooser was cancelled; the field and the remembered folder stay as
    // they were.
    if (path.isEmpty())
        return;
    update();
    m_lastFolder = QFileInfo(path).absolutePath();
    // Qt gives paths with forward slashes; the field, and so the stored task, gets the platform's
    // form.
    m_attachment->setText(QDir::toNativeSeparators(path));
}

void TForm2::add()
{
    // The add button is disabled in this mode; should the call arrive anyway, the dialog closes
    // without saving.
    if (m_mode == Mode::EditMode) {
        accept();
        return;
    }
    if (m_mailButton->isChecked() && m_settings.smtphost.isEmpty()) {
        m_prompts.error(QStringLiteral("请先设置邮件发送参数和密码"));
        return;
    }
    commit(true);
}

void TForm2::edit()
{
    if (m_mode != Mode::EditMode) {
        accept();
        return;
    }
    commit(false);
}

// Checks come first and leave the dialog open when they refuse; the store is not reached until the
// form composes and an empty subject is confirmed.
void TForm2::commit(bool addTask)
{
    // Chosen before composing because its digits count against the room of the subject.
    const int number = addTask ? m_settings.taskco : m_taskNumber;
    const ComposedTask composed = composeTask(form(), number);
    // Written back even for a refused form, so the fields show the texts that were judged.
    setScheduleTexts(composed.trimmed);
    if (!composed.ok()) {
        m_prompts.error(composed.error);
        return;
    }
    if (m_subject->text().trimmed().isEmpty() && !m_prompts.confirm(QStringLiteral("“标题”一栏是空的，仍要保存吗？"))) {
        m_subject->setFocus();
        return;
    }
    m_composed = composed.task;

    // The change runs at once, or after the due pass that is under way. Run
    // at once, its failure keeps the dialog open; run later, the dialog has
    // closed and the failure is shown on its own.
    struct Outcome
    {
        // True while commit() is still inside whenIdle(); it decides who reports an error.
        bool inCall = true;
        bool ran = false;
        QString error;
    };
    // Shared ownership, because a postponed function still uses it after commit() has returned.
    auto outcome = std::make_shared<Outcome>();
    // The function captures these references and a copy of the task rather than `this`, so it does
    // not depend on the dialog still existing. The store and the prompts must live until it has
    // run.
    TaskStore& tasks = m_tasks;
    Prompts& prompts = m_prompts;
    const CurrentTask task = m_composed;
    m_guard.whenIdle([outcome, &tasks, &prompts, task, addTask, number] {
        outcome->ran = true;
        try {
            if (addTask)
                tasks.AddTask(task.entry, task.body);
            else if (!tasks.ReplaceTask(number, task.entry, task.body))
                outcome->error = taskGoneText();
        } catch (const AppError& e) {
            outcome->error = e.text();
        }
        // Reports a late failure alone; one inside the call is left to commit(), which then keeps
        // the dialog open.
        if (!outcome->inCall && !outcome->error.isEmpty())
            prompts.error(outcome->error);
    });
    // Has to follow whenIdle() directly: a function run from now on is a late one.
    outcome->inCall = false;

    // A postponed change has not run yet, so its outcome is unknown and the dialog closes.
    if (outcome->ran && !outcome->error.isEmpty()) {
        m_prompts.error(outcome->error);
        return;
    }
    accept();
}
