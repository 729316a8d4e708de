#pragma once

#include "TaskForm.h"

#include "store/TaskEntry.h"

#include <QDialog>
#include <functional>

class Clock;
class ListGuard;
class Prompts;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;
class QPushButton;
class TaskList;
class TaskStore;
struct CurrentSettings;

// The task editor: creates a task, changes a pending one, or makes a new task
// from a completed entry. One instance lives for the whole run; its controls
// keep what an opening does not set.
//
// Its controls carry the object names RadioButton1, RadioButton2, Edit_nian,
// Edit_yue, Edit_ri, Edit_zhou, Edit_shi, Edit_fen, ComboBox1, Edit3, Edit4,
// Edit5, Memo1, Edit6, SpeedButton1 ("浏览…"), SpeedButton2 ("清除"),
// CheckBox1 ("关机"), SpeedButton3 ("新增"), SpeedButton4 ("编辑") and
// CancelButton ("取消"), the five buttons push buttons with Alt keys, in the
// tab order after the fields. Only the save button of the mode is enabled: "新增"
// for a new task or one made from a completed entry, "编辑" for a pending one.
class TForm2 : public QDialog
{
    Q_OBJECT

public:
    enum class Mode
    {
        NewMode = 88,
        EditMode = 99,
        ReuseMode = 77,
    };

    // Returns the chosen file's full path, or an empty text when cancelled;
    // `folder` is where it starts.
    using FileChooser = std::function<QString(QWidget* parent, const QString& folder)>;

    // Changes to the pending list go through `guard`, so that none happens
    // while a due pass is under way. `settings` is read only for its SMTP
    // server and the next task number.
    TForm2(TaskStore& tasks, const CurrentSettings& settings, Prompts& prompts, const Clock& clock, ListGuard& guard,
           QWidget* parent = nullptr);

    // Sets the dialog up for the mode and runs it modally. An index that names
    // no entry, or an entry whose body file cannot be read (the error is
    // shown), opens nothing.
    void openNew();
    void openEdit(qsizetype pendingIndex);
    void openReuse(qsizetype completedIndex);

    // The same opening steps without showing the dialog; false when nothing
    // is to be opened.
    void prepareNew();
    bool prepareEdit(qsizetype pendingIndex);
    bool prepareReuse(qsizetype completedIndex);

    Mode mode() const { return m_mode; }
    // In EditMode: the number of the pending task that "编辑" rewrites.
    int taskNumber() const { return m_taskNumber; }
    // The task last composed by "新增" or "编辑".
    const CurrentTask& composedTask() const { return m_composed; }
    // What the controls hold.
    TaskForm form() const;

    // The next run times of a composed task after a moment, as the scheduler
    // works them out (the official calendar included); the editor shows the
    // next five while the user edits. Unset: no preview.
    using RunPreview = std::function<QList<QDateTime>(const TaskEntry& entry, const QDateTime& after)>;
    void setRunPreview(RunPreview preview);
    // The preview's text as shown.
    QString previewText() const;

    // The chooser of "浏览…"; by default the platform's open-file dialog.
    // It starts in the folder of the file in the field, else in the folder
    // last chosen from, else in the user's home.
    void setFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }

    // Esc, "取消" and the close box: asks before throwing away typed changes.
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString chooserFolder() const;
    void growToContents();
    void buildControls();
    // The three parts of the window, top to bottom; each makes its controls.
    QWidget* buildSchedulePanel();
    QWidget* buildMailGroup();
    QWidget* buildCommandPanel();
    bool prepareEntry(const TaskList& list, qsizetype index, Mode mode);
    void showForm(const TaskForm& form);
    void setScheduleTexts(const TaskForm& form);
    void applyActionEffects();
    void applyFrequencyEffects(const QString& frequency);
    void updatePreview();
    // Enables only the save button that fits the mode and remembers the
    // form as opened, so that closing can tell whether anything changed.
    void finishOpening();
    void add();
    void edit();
    void browse();
    // Composes the task and hands it to the store; closes the dialog unless
    // the form is refused or the change fails at once.
    void commit(bool addTask);

    TaskStore& m_tasks;
    const CurrentSettings& m_settings;
    Prompts& m_prompts;
    const Clock& m_clock;
    ListGuard& m_guard;
    FileChooser m_chooseFile;
    RunPreview m_preview;

    Mode m_mode = Mode::NewMode;
    int m_taskNumber = -1;
    CurrentTask m_composed;

    QRadioButton* m_mailButton = nullptr;     // RadioButton1
    QRadioButton* m_reminderButton = nullptr; // RadioButton2
    QLineEdit* m_year = nullptr;              // Edit_nian
    QLineEdit* m_month = nullptr;             // Edit_yue
    QLineEdit* m_day = nullptr;               // Edit_ri
    QLineEdit* m_weekday = nullptr;           // Edit_zhou
    QLineEdit* m_hour = nullptr;              // Edit_shi
    QLineEdit* m_minute = nullptr;            // Edit_fen
    QComboBox* m_frequency = nullptr;         // ComboBox1
    QLineEdit* m_recipients = nullptr;        // Edit3
    QLineEdit* m_cc = nullptr;                // Edit4
    QLineEdit* m_subject = nullptr;           // Edit5
    QPlainTextEdit* m_message = nullptr;      // Memo1
    QLineEdit* m_attachment = nullptr;        // Edit6
    QPushButton* m_browse = nullptr;          // SpeedButton1
    QPushButton* m_clear = nullptr;           // SpeedButton2
    QCheckBox* m_powerOff = nullptr;          // CheckBox1
    QPushButton* m_add = nullptr;             // SpeedButton3
    QPushButton* m_edit = nullptr;            // SpeedButton4
    QPushButton* m_cancel = nullptr;          // CancelButton ("取消")
    QLineEdit* m_every = nullptr;             // EditEvery ("间隔")
    QLineEdit* m_until = nullptr;             // EditUntil ("结束")
    QLineEdit* m_times = nullptr;             // EditTimes ("次数")
    QLabel* m_nextRuns = nullptr;             // NextRuns: the next five runs
    TaskForm m_opened;
    QString m_lastFolder;        // where "浏览…" last found a file
    QWidget* m_fields = nullptr; // the scrolled part: schedule and mail
    QWidget* m_bottom = nullptr; // rule fields, next runs and the commands
    // The pause and skip of the task opened; kept through an edit.
    bool m_paused = false;
    QDate m_skip;
};
