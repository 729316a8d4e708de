#pragma once

#include <QFont>

// The program's font: 宋体 at 9 points (12 pixels), falling back to an
// installed font that has the Chinese characters.
QFont programFont();
