#include "app/core/platform.h"

#include "app/core/texts.h"

namespace qv {

std::string ErrorBoxText(const std::string& message) {
  if (!message.empty() && static_cast<unsigned char>(message.back()) > static_cast<unsigned char>('.'))
    return message + ".";
  return message;
}

bool RunGuarded(TPlatform& platform, const std::function<void()>& command) {
  try {
    command();
    return true;
  } catch (const std::exception& e) {
    platform.ErrorBox(texts::kAppTitle, ErrorBoxText(e.what()));
  } catch (...) {
    platform.ErrorBox(texts::kAppTitle, ErrorBoxText("Unknown error"));
  }
  return false;
}

}  // namespace qv
