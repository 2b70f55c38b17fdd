#pragma once
// One command call from the page, as the web-view shell hands it to the dispatch.
// Exactly one of answer() or refuse() is called, once, from any thread.

#include <string>

namespace tallowby {

class CommandCall {
 public:
  virtual ~CommandCall() = default;

  virtual const std::string& name() const = 0;
  // The argument record as JSON text.
  virtual const std::string& args() const = 0;

  // The page's call resolves with exactly this text.
  virtual void answer(std::string text) = 0;
  // The page's call is rejected with this bare text.
  virtual void refuse(std::string text) = 0;
};

}  // namespace tallowby
