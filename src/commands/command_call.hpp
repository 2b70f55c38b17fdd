#pragma once
// One command call from the page, as the web-view shell hands it to the dispatch.
// Exactly one of answer() or refuse() is called, once, from any thread.

#include <string>
#include <utility>
#include <vector>

namespace tallowby {

// A text value of the argument record that travelled beside its JSON text: key, text.
using DetachedArg = std::pair<std::string, std::string>;

class CommandCall {
 public:
  virtual ~CommandCall() = default;

  virtual const std::string& name() const = 0;
  // The argument record as JSON text.
  virtual const std::string& args() const = 0;
  // Long text values of the record that the bridge sends beside args() instead of inside it,
  // sparing a second JSON encoding and a parse; they belong to the record all the same. Handed
  // over once: a later call gets none.
  virtual std::vector<DetachedArg> take_detached_args() { return {}; }

  // The page's call resolves with exactly this text.
  virtual void answer(std::string text) = 0;
  // The page's call is rejected with this bare text.
  virtual void refuse(std::string text) = 0;
};

}  // namespace tallowby
