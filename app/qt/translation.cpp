/*
 * Keeps the window's language and the QTranslator objects installed on the application as module
 * state. InstallLanguage removes and deletes every earlier translator first. It then loads either
 * the English program translation or, when English is not asked for or fails to load, Qt's Chinese
 * base texts plus the Chinese program translation. Tr and CoreLanguage read whatever is installed
 * at that moment.
 */
#include "app/qt/translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <functional>
#include <vector>

#include "app/qt/qt_platform.h"

namespace qv {

namespace {

// The context every text of the window is translated in.
constexpr const char* kContext = "Quorvane";

TWindowLanguage current = TWindowLanguage::Chinese;

// The translators installed now; a later call replaces them (tests switch languages).
std::vector<QTranslator*>& Installed() {
  static std::vector<QTranslator*> installed;
  return installed;
}

bool Install(const std::function<bool(QTranslator&)>& load) {
  // Parented to the application, so a translator that is never removed is still freed with it. One
  // that fails to load is deleted at once and never recorded.
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (!load(*translator)) {
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  Installed().push_back(translator);
  return true;
}

}  // namespace

TWindowLanguage ChooseLanguage(const QString& argument, const QString& localeName) {
  if (argument == QLatin1String("zh")) return TWindowLanguage::Chinese;
  if (argument == QLatin1String("en")) return TWindowLanguage::English;
  // Any locale name starting with "zh", such as "zh_TW", gives Chinese. "en_US" or an empty name
  // gives English.
  return localeName.startsWith(QLatin1String("zh")) ? TWindowLanguage::Chinese : TWindowLanguage::English;
}

bool InstallLanguage(TWindowLanguage language) {
  for (QTranslator* t : Installed()) {
    QCoreApplication::removeTranslator(t);
    delete t;
  }
  Installed().clear();
  if (language == TWindowLanguage::English &&
      Install([](QTranslator& t) { return t.load(QStringLiteral(":/i18n/quorvane_en.qm")); })) {
    current = TWindowLanguage::English;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    return true;
  }
  // Chinese, asked for or because no translation fits. Qt's own dialogs and menus speak English
  // unless told otherwise.
  current = TWindowLanguage::Chinese;
  // The result of loading qtbase is not checked, so a missing Qt translation still leaves the
  // program's own Chinese texts.
  Install([](QTranslator& t) {
    return t.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                  QLibraryInfo::path(QLibraryInfo::TranslationsPath));
  });
  Install([](QTranslator& t) { return t.load(QStringLiteral(":/i18n/quorvane_zh_CN.qm")); });
  QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
  // False when English was asked for but could not be loaded and Chinese was installed instead.
  return language == TWindowLanguage::Chinese;
}

TWindowLanguage CurrentLanguage() { return current; }

QString Tr(const char* text) { return QCoreApplication::translate(kContext, text); }

TUiLanguage CoreLanguage() {
  TUiLanguage ui;
  ui.language = current == TWindowLanguage::English ? TLanguage::English : TLanguage::Chinese;
  ui.translate = [](const char* text) { return FromQ(Tr(text)); };
  return ui;
}

}  // namespace qv
