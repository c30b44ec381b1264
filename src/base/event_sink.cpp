/*
 * Text goes on unparsed when the sink takes text; otherwise it is parsed for emit, and a parse
 * failure drops it.
 */
#include "base/event_sink.hpp"

#include "base/json_reader.hpp"

namespace ulmaro {

void EventSink::event_text(std::string_view name, std::string_view json_text) const {
  if (emit_text) {
    emit_text(name, json_text);
  } else if (emit) {
    if (auto v = parse_json(json_text, nullptr, LoneSurrogates::Replace)) emit(name, *v);
  }
}

}  // namespace ulmaro
