#pragma once
// The window's language: the program's own Chinese texts as they stand, or their English version
// from the translation compiled into the program, together with Qt's own texts for the standard
// dialogs, buttons and context menus.
#include <QString>

#include "app/core/batch_run.h"

class QCoreApplication;

namespace qv {

enum class TWindowLanguage { Chinese, English };

// "--lang zh" / "--lang en" when given (nothing for any other value), else the system's language:
// Chinese for a Chinese locale, English for any other.
TWindowLanguage ChooseLanguage(const QString& argument, const QString& localeName);

// Installs the translators for the language; for Chinese, Qt's own Chinese texts. False when the
// English translation could not be loaded (the window then stays Chinese).
bool InstallLanguage(TWindowLanguage language);
TWindowLanguage CurrentLanguage();

// One of the program's texts (as written in the source, Chinese) in the window's language.
QString Tr(const char* text);
// The same for the toolkit-free core.
TUiLanguage CoreLanguage();

}  // namespace qv
