/*
 * Turns a message posted by the page into a BridgeMessage or a refusal text, reading each field
 * through the message's own JavaScript engine. A Reader compiles two probe functions once per
 * message and uses them to learn a field's type and UTF-16 length before anything is copied out.
 * convert copies a string as UTF-8 only when it is well formed and check_converted accepts it.
 * read_page_message reads the token first, then the kind, and hands invoke and plugin messages to
 * read_invoke or read_plugin, which check sizes in units before converting and again in bytes
 * after.
 */
#include "platform/shell/gtk_bridge_message.hpp"

#include <glib.h>

#include <optional>
#include <utility>

#include "commands/call_bounds.hpp"
#include "platform/glib_support.hpp"

namespace tallowby::shell {
namespace {

template <class T>
using GObj = glib::Object<T>;

// What the message's own engine says of a value before it is converted: its length in UTF-16
// units (-1 not a string), then, only for what is read, whether it holds a lone surrogate. They
// run in the host's context for the message, which page script cannot reach.
constexpr const char* kLength = R"JS((v) => typeof v === "string" ? v.length : -1)JS";
// Called only from convert, after probe has found a string, so v is a string here; the regular
// expression serves engines that lack isWellFormed.
constexpr const char* kWellFormed = R"JS((v) =>
  typeof v.isWellFormed === "function" ? v.isWellFormed() : !/[\uD800-\uDFFF]/u.test(v))JS";

// A value held by reference together with what kLength reported of it; is_string stays false and
// units 0 when the value is null or not a string.
struct Probed {
  GObj<JSCValue> value;
  bool is_string = false;
  std::size_t units = 0;
};

class Reader {
 public:
  // Both probes are compiled in the message's own context, so they run in the same engine as the
  // values they inspect.
  explicit Reader(JSCValue* message) : message_(message) {
    JSCContext* context = jsc_value_get_context(message);
    length_.reset(jsc_context_evaluate(context, kLength, -1));
    well_formed_.reset(jsc_context_evaluate(context, kWellFormed, -1));
  }

  // False when either evaluation failed or did not yield a function; read_page_message refuses the
  // message then, so probe and well_formed never call a missing function.
  bool ready() const {
    return length_ && jsc_value_is_function(length_.get()) && well_formed_ && jsc_value_is_function(well_formed_.get());
  }

  Probed probe(JSCValue* value) const {
    Probed out;
    if (value == nullptr) return out;
    out.value.reset(JSC_VALUE(g_object_ref(value)));
    // A failed call or a result that is not a number counts as -1, so the value is treated as not
    // a string.
    GObj<JSCValue> result(jsc_value_function_call(length_.get(), JSC_TYPE_VALUE, value, G_TYPE_NONE));
    const double units = result && jsc_value_is_number(result.get()) ? jsc_value_to_double(result.get()) : -1;
    out.is_string = units >= 0;
    // A length of 5 gives 5 units; any negative result leaves units at 0.
    out.units = out.is_string ? static_cast<std::size_t>(units) : 0;
    return out;
  }

  // Whatever the property holds, including nothing, goes through probe, so a missing field reads
  // as not a string.
  Probed property(const char* name) const {
    GObj<JSCValue> value(jsc_value_object_get_property(message_, name));
    return probe(value.get());
  }

  // True only for a boolean true result; a failed call counts as not well formed.
  bool well_formed(const Probed& probed) const {
    GObj<JSCValue> result(jsc_value_function_call(well_formed_.get(), JSC_TYPE_VALUE, probed.value.get(), G_TYPE_NONE));
    return result && jsc_value_is_boolean(result.get()) && jsc_value_to_boolean(result.get());
  }

 private:
  // Not referenced here, so it is valid only while the caller's message is.
  JSCValue* message_;
  GObj<JSCValue> length_;
  GObj<JSCValue> well_formed_;
};

// The whole string, NULs included, as UTF-8, or why it is refused: it never passes cut short.
struct Converted {
  // ok() holds exactly when refusal is empty; text is meaningful only then.
  std::string text;
  std::string refusal;
  bool ok() const { return refusal.empty(); }
};

// A value that is not a string converts to an empty text with no refusal, so an absent field reads
// as empty rather than refused.
Converted convert(const Reader& reader, const Probed& probed, std::string_view what) {
  if (!probed.is_string) return {};
  const bounds::SentText sent{probed.units, reader.well_formed(probed)};
  std::string text;
  // Only well-formed text is turned into bytes; otherwise text stays empty and check_converted
  // judges it with well_formed false in the sent record.
  if (sent.well_formed) {
    GBytes* bytes = jsc_value_to_string_as_bytes(probed.value.get());
    if (bytes != nullptr) {
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      text.assign(data ? data : "", size);
      g_bytes_unref(bytes);
    }
  }
  std::string refusal = bounds::check_converted(what, text, sent);
  if (!refusal.empty()) return {{}, std::move(refusal)};
  return {std::move(text), {}};
}

using Result = std::variant<BridgeMessage, std::string>;

Result refused(std::string text) { return Result(std::in_place_index<1>, std::move(text)); }

// A short text of the message (a name, a kind): read only when it is short.
std::optional<std::string> short_text(const Reader& reader, const char* key, std::string& refusal) {
  const Probed probed = reader.property(key);
  // Checked on units before converting, so an overlong name is refused without being copied out of
  // the engine.
  if (probed.units > bounds::kMaxNameBytes) {
    refusal = std::string("the message's `") + key + "` is over its bound of " + std::to_string(bounds::kMaxNameBytes) +
              " characters";
    return std::nullopt;
  }
  auto text = convert(reader, probed, std::string("the message's `") + key + "`");
  if (!text.ok()) {
    refusal = std::move(text.refusal);
    return std::nullopt;
  }
  return std::move(text.text);
}

// The first problem ends the read with a refusal that names the command; nothing is converted
// until every size in units has passed.
Result read_invoke(const Reader& reader, JSCValue* message, BridgeMessage out) {
  std::string refusal;
  auto command = short_text(reader, "command", refusal);
  if (!command) return refused(refusal);
  out.command = std::move(*command);
  const auto refuse = [&](const std::string& why) { return refused("command `" + out.command + "` refused: " + why); };

  const Probed args = reader.property("args");
  std::vector<Probed> detached;
  GObj<JSCValue> list(jsc_value_object_get_property(message, "detached"));
  // An absent detached list is allowed and leaves detached empty; anything else present must be an
  // array.
  if (list && !jsc_value_is_undefined(list.get())) {
    if (!jsc_value_is_array(list.get())) return refuse("the texts beside the record are not a list");
    GObj<JSCValue> length(jsc_value_object_get_property(list.get(), "length"));
    // A missing or non-number length counts as -1; the negated range test below also refuses NaN,
    // since NaN fails both comparisons.
    const double claimed = length && jsc_value_is_number(length.get()) ? jsc_value_to_double(length.get()) : -1;
    // The claimed length is the page's to set; it bounds the loop only once it is checked.
    if (!(claimed >= 0 && claimed <= static_cast<double>(bounds::kMaxDetachedItems))) {
      return refuse("the message claims " + std::to_string(static_cast<long long>(claimed)) +
                    " texts beside its record, over the bound of " + std::to_string(bounds::kMaxDetachedItems));
    }
    const auto count = static_cast<guint>(claimed);
    // Items come as key then text, so a count of 3 is refused here before any item is read.
    if (count % 2 != 0) return refuse("the texts beside the record do not come in key and text pairs");
    for (guint i = 0; i < count; ++i) {
      const std::string index = std::to_string(i);
      // The page can set a length beyond the items it holds: ["a","b"] with length set to 4 passes
      // the count checks, but index 2 is absent, so it is refused.
      if (!jsc_value_object_has_property(list.get(), index.c_str())) {
        return refuse("the message claims " + std::to_string(count) + " texts beside its record and carries fewer");
      }
      GObj<JSCValue> item(jsc_value_object_get_property_at_index(list.get(), i));
      Probed probed = reader.probe(item.get());
      if (!probed.is_string) return refuse("a value beside the record is not text");
      detached.push_back(std::move(probed));
    }
  }

  // Sizes before anything is converted: UTF-16 units, each at least one byte once converted.
  std::vector<std::size_t> sizes;
  for (const auto& d : detached) sizes.push_back(d.units);
  if (std::string why = bounds::check_sizes(out.command, args.units, sizes, true); !why.empty()) return refuse(why);

  auto args_text = convert(reader, args, "the argument record");
  if (!args_text.ok()) return refuse(args_text.refusal);
  out.args = std::move(args_text.text);
  sizes.clear();
  // detached has the even count checked above, so i + 1 is always in range; each pair becomes one
  // DetachedArg.
  for (std::size_t i = 0; i + 1 < detached.size(); i += 2) {
    auto key = convert(reader, detached[i], "a key beside the record");
    if (!key.ok()) return refuse(key.refusal);
    auto text = convert(reader, detached[i + 1], "the argument `" + key.text + "`");
    if (!text.ok()) return refuse(text.refusal);
    // Byte sizes replace the unit sizes: "é" counts 1 unit but 2 UTF-8 bytes, so the second check
    // can refuse what the first let through.
    sizes.push_back(key.text.size());
    sizes.push_back(text.text.size());
    out.detached.emplace_back(std::move(key.text), std::move(text.text));
  }
  // Again in bytes: a text of characters beyond ASCII is larger than its length in units.
  if (std::string why = bounds::check_sizes(out.command, out.args.size(), sizes); !why.empty()) return refuse(why);
  // An absent or empty record becomes the empty JSON object, after the size checks have run on its
  // true size.
  if (out.args.empty()) out.args = "{}";
  return out;
}

// The same order as read_invoke, units checked before conversion, but with two short names and one
// argument and no detached list.
Result read_plugin(const Reader& reader, BridgeMessage out) {
  std::string refusal;
  auto plugin = short_text(reader, "plugin", refusal);
  if (!plugin) return refused(refusal);
  auto operation = short_text(reader, "operation", refusal);
  if (!operation) return refused(refusal);
  out.plugin = std::move(*plugin);
  out.operation = std::move(*operation);
  const Probed argument = reader.property("argument");
  const std::size_t none[] = {0};
  // An empty size list, so only the argument's length in units is checked, with no command name.
  if (std::string why = bounds::check_sizes("", argument.units, std::span(none, 0), true); !why.empty()) {
    return refused("plugin " + out.plugin + " refused: " + why);
  }
  auto text = convert(reader, argument, "the plugin's argument");
  if (!text.ok()) return refused("plugin " + out.plugin + " refused: " + text.refusal);
  out.argument = std::move(text.text);
  return out;
}

}  // namespace

// Anything that is not an object, lacks the token or holds a different one gets kNotOurPage, and
// no other field of it is read.
std::variant<BridgeMessage, std::string> read_page_message(JSCValue* message, std::string_view token) {
  if (message == nullptr || !jsc_value_is_object(message)) return refused(std::string(kNotOurPage));
  const Reader reader(message);
  if (!reader.ready()) return refused("the host could not read the message");
  std::string refusal;
  const auto sent_token = short_text(reader, "token", refusal);
  if (!sent_token || *sent_token != token) return refused(std::string(kNotOurPage));
  BridgeMessage out;
  out.is_object = true;
  out.token = *sent_token;
  auto kind = short_text(reader, "kind", refusal);
  if (!kind) return refused(refusal);
  out.kind = std::move(*kind);
  if (out.kind == "invoke") return read_invoke(reader, message, std::move(out));
  if (out.kind == "plugin") return read_plugin(reader, std::move(out));
  // Any other kind returns with only token and kind filled in; the caller decides what to do with
  // it.
  return out;
}

}  // namespace tallowby::shell
