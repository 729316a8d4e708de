#include "TaskEntry.h"
