// quorvane: the window. Arguments: the source folder, then the target folder.
// "--screenshot FILE" (before them) saves a picture of the window once it is shown, then quits.
#include <QApplication>
#include <QPixmap>
#include <QTimer>

#include "app/qt/form1.h"
#include "app/qt/main_controller.h"
#include "sys/pixel_memory.h"

int main(int argc, char** argv) {
  qv::sys::KeepFreedHeapMemory();
  QApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("quorvane"));
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Quorvane"));
  QApplication::setFont(qv::WindowFont());

  QStringList args = QCoreApplication::arguments().mid(1);
  QString screenshot;
  if (args.size() >= 2 && args[0] == QLatin1String("--screenshot")) {
    screenshot = args[1];
    args = args.mid(2);
  }

  qv::TForm1Options options;
  options.arguments = args;
  options.historyFolder = qv::DefaultHistoryFolder();
  options.programFolder = QCoreApplication::applicationDirPath();
  qv::TForm1 form(options);
  form.show();

  if (!screenshot.isEmpty()) {
    int status = 1;
    QTimer::singleShot(500, &form, [&] {
      status = form.grab().save(screenshot) ? 0 : 1;
      QCoreApplication::exit(status);
    });
    app.exec();
    return status;
  }
  return app.exec();
}
