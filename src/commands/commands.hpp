#pragma once
// The command bodies. Each takes its inputs from the request body and replies once.
#include <span>
#include <string>
#include <string_view>

#include "analytics/analytics.hpp"
#include "commands/dispatcher.hpp"
#include "pipeline/compression_result.hpp"

namespace commands {

void compress_image(const Context& ctx, const std::string& body, ReplyFn reply);
void read_file(const Context& ctx, const std::string& body, ReplyFn reply);
void prepare_drag_file(const Context& ctx, const std::string& body, ReplyFn reply);
void set_window_background_color(const Context& ctx, const std::string& body, ReplyFn reply);
void get_total_compressions(const Context& ctx, const std::string& body, ReplyFn reply);
void get_total_memory_saved(const Context& ctx, const std::string& body, ReplyFn reply);
void get_average_compression_percent(const Context& ctx, const std::string& body, ReplyFn reply);
void get_file_type_stats(const Context& ctx, const std::string& body, ReplyFn reply);

// The page's reference commands (references.cpp): dropped files and kept results by id.
void probe_sources(const Context& ctx, const std::string& body, ReplyFn reply);
void release_results(const Context& ctx, const std::string& body, ReplyFn reply);
// Pictures by id (pictures.cpp), a kept result saved into a folder (save_result.cpp), and the
// cancelling of waiting compressions: what the page's cards, comparison and batch actions ask.
void card_picture(const Context& ctx, const std::string& body, ReplyFn reply);
void full_picture(const Context& ctx, const std::string& body, ReplyFn reply);
void save_result(const Context& ctx, const std::string& body, ReplyFn reply);
void cancel(const Context& ctx, const std::string& body, ReplyFn reply);
// Dropped paths registered for the page (folders.cpp); not the page's to call.
void take_drop(const Context& ctx, const std::string& body, ReplyFn reply);

// Writes a finished result to the run's drag folder; its id.
[[nodiscard]] Result<std::string> keep_result(state::AppState& state, std::span<const std::uint8_t> bytes,
                                              const std::string& source);

// The MIME type of the file's leading bytes, or the error compressing it would give first.
[[nodiscard]] Result<std::string_view> sniff_file(const std::string& path);

// The JSON form of a result: "success": true, then the result's fields in their order; a result
// made with a long edge ends with source_width, source_height, output_width and output_height.
std::string to_json(const CompressionResult& r);

// The same members without the braces, for a record that carries them among its own;
// with_bytes false leaves out compressed_bytes (the command line's records).
void append_result_fields(std::string& out, const CompressionResult& r, bool with_bytes);

std::string file_type_stats_json(const std::vector<analytics::FileTypeStat>& rows);

// The standard-output line compress_image writes before it starts.
std::string compress_params_line(const std::string& path, const std::string& file_id,
                                 const std::optional<std::uint8_t>& level, const std::optional<std::string>& format);

// Drops the compressions of these cards that wait for admission (each gets the reply
// "Compression cancelled"); compressions already running finish as usual. Returns how
// many were dropped. Callable from any thread.
std::size_t cancel_compressions(runtime::AsyncRuntime& rt, const std::vector<std::string>& file_ids);

// Fails with the shell's error when the state is not registered yet.
[[nodiscard]] Result<std::shared_ptr<state::AppState>> require_state(const Context& ctx, std::string_view command);

}  // namespace commands
