// quorvane: the window. Arguments: the source folder, then the target folder.
// Before them:
//   --lang zh|en            the window's language (else the system's: Chinese for a Chinese locale)
//   --screenshot FILE       saves a picture of the window once it is shown, then quits
//   --screenshot-run FILE   starts the run and saves a picture of the screen while it goes on
//   --screenshot-browse FILE  opens the folder picker and saves a picture of the screen
#include <QApplication>
#include <QGuiApplication>
#include <QLocale>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <cstdlib>
#include <cstring>

#include "app/qt/form1.h"
#include "app/qt/main_controller.h"
#include "app/qt/translation.h"
#include "sys/pixel_memory.h"

namespace {

// The whole screen: dialogs are windows of their own.
bool GrabScreen(const QString& file) {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen && screen->grabWindow(0).save(file);
}

}  // namespace

int main(int argc, char** argv) {
  qv::sys::KeepFreedHeapMemory();
  // A Chinese window asked for on another locale: dates in the standard dialogs follow the
  // system's time format, which is read when the application starts.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--lang") == 0 && std::strcmp(argv[i + 1], "zh") == 0) {
      const char* time = std::getenv("LC_ALL");
      if (!time || !*time) time = std::getenv("LC_TIME");
      if (!time || !*time) time = std::getenv("LANG");
      if (!time || std::strncmp(time, "zh", 2) != 0) {
        setenv("LC_TIME", "zh_CN.UTF-8", 1);
        unsetenv("LC_ALL");  // it would hide LC_TIME
      }
    }
  QApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("quorvane"));
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Quorvane"));
  QApplication::setFont(qv::WindowFont());

  QStringList args = QCoreApplication::arguments().mid(1);
  QString lang, screenshot, mode;
  while (args.size() >= 2 && args[0].startsWith(QLatin1String("--"))) {
    if (args[0] == QLatin1String("--lang")) {
      lang = args[1];
    } else if (args[0] == QLatin1String("--screenshot") || args[0] == QLatin1String("--screenshot-run") ||
               args[0] == QLatin1String("--screenshot-browse")) {
      mode = args[0];
      screenshot = args[1];
    } else {
      break;
    }
    args = args.mid(2);
  }
  qv::InstallLanguage(qv::ChooseLanguage(lang, QLocale::system().name()));

  qv::TForm1Options options;
  options.arguments = args;
  options.historyFolder = qv::DefaultHistoryFolder();
  options.programFolder = QCoreApplication::applicationDirPath();
  qv::TForm1 form(options);
  form.show();

  if (screenshot.isEmpty()) return app.exec();

  int status = 1;
  if (mode == QLatin1String("--screenshot")) {
    QTimer::singleShot(500, &form, [&] {
      status = form.grab().save(screenshot) ? 0 : 1;
      QCoreApplication::exit(status);
    });
  } else if (mode == QLatin1String("--screenshot-run")) {
    QTimer::singleShot(300, &form, [&] { form.Button1->click(); });
    // The picture is taken once the bar has moved a little; the run is then stopped.
    auto* poll = new QTimer(&form);
    QObject::connect(poll, &QTimer::timeout, &form, [&, poll] {
      const QProgressBar* bar = form.ProgressBar1;
      if (!form.Running() || bar->value() * 4 < bar->maximum()) return;
      poll->stop();
      status = form.grab().save(screenshot) ? 0 : 1;
      form.Button1->click();  // Stop
      QTimer::singleShot(3000, &form, [&] { QCoreApplication::exit(status); });
    });
    poll->start(20);
  } else {
    QTimer::singleShot(300, &form, [&] { form.Button2->click(); });
    QTimer::singleShot(1500, &form, [&] {
      status = GrabScreen(screenshot) ? 0 : 1;
      QCoreApplication::exit(status);
    });
  }
  app.exec();
  return status;
}
