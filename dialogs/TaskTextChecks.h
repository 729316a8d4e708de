#pragma once

#include "TaskForm.h"

#include <QString>

// The checks the task editor makes on what was typed, when the task is saved;
// each gives the text of the error box that refuses the form, naming the field
// by its label, or an empty text.

// Every character of the stored fields must have a GBK form: the task files
// are GBK, and a character without one (an emoji, say) would be saved as "?".
QString checkGbkTexts(const TaskForm& form);

// For a mail task: every entry of the recipient and copy fields must be an
// address, with or without a display name (see parseAddressList). The fields
// themselves are saved as typed.
QString checkMailAddresses(const TaskForm& form);

// Both checks, in this order.
QString checkTaskTexts(const TaskForm& form);
