/*
 * Shows errors escaping a command in an error box, adding a closing full stop where needed.
 */
#include "app/core/platform.h"


namespace qv {

std::string ErrorBoxText(const std::string& message) {
  // Unsigned comparison: letters and UTF-8 bytes get "."; a final '!', ')' or blank does not.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > static_cast<unsigned char>('.'))
    return message + ".";
  return message;
}

bool RunGuarded(TPlatform& platform, const std::function<void()>& command, const std::string& title) {
  try {
    command();
    return true;
  } catch (const std::exception& e) {
    platform.ErrorBox(title, ErrorBoxText(e.what()));
  } catch (...) {
    platform.ErrorBox(title, ErrorBoxText("Unknown error"));
  }
  return false;
}

}  // namespace qv
