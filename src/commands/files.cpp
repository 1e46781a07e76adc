// read_file and prepare_drag_file: the files that cross between the page and the disk.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "commands/args.hpp"
#include "commands/commands.hpp"
#include "commands/json.hpp"
#include "commands/temp_files.hpp"
#include "common/file_io.hpp"
#include "common/text.hpp"
#include "pipeline/schedule.hpp"

namespace commands {

namespace {

// Writes data under path, replacing an existing file; a failed write leaves neither a partial
// file nor a temporary. A folder or a symbolic link under the name is refused, never followed.
Status write_temp_file(const std::string& path, std::span<const std::uint8_t> data) {
  if (path.find('\0') != std::string::npos) {
    return fail("Failed to create temp file: file name contained an unexpected NUL byte");
  }
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return fail("Failed to create temp file: " + text::os_error(EISDIR));
    if (S_ISLNK(st.st_mode)) return fail("Failed to create temp file: " + text::os_error(ELOOP));
  }
  if (auto failed = file_io::write_file_atomically(path, data, true)) {
    const char* what = failed->stage == file_io::Stage::Create ? "Failed to create temp file: " : "Failed to write temp file: ";
    return fail(what + text::os_error(failed->error));
  }
  return {};
}

// Gives the file at from a second name at path, replacing what is there, as write_temp_file
// would write it.
Status link_temp_file(const std::string& from, const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return fail("Failed to create temp file: file name contained an unexpected NUL byte");
  }
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return fail("Failed to create temp file: " + text::os_error(EISDIR));
    if (S_ISLNK(st.st_mode)) return fail("Failed to create temp file: " + text::os_error(ELOOP));
    struct stat own{};
    if (::stat(from.c_str(), &own) == 0 && own.st_ino == st.st_ino && own.st_dev == st.st_dev) return {};
  }
  const std::string staged = path + ".link";
  ::unlink(staged.c_str());
  if (::link(from.c_str(), staged.c_str()) != 0 || ::rename(staged.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(staged.c_str());
    return fail("Failed to create temp file: " + text::os_error(err));
  }
  return {};
}

}  // namespace

void read_file(const Context& ctx, const std::string& body, ReplyFn reply) {
  (void)ctx;
  const Args args("read_file", body);
  auto path = args.required_string("path");
  if (!path) return reply(error_reply(path.error()));
  auto bytes = file_io::read_file(*path);
  if (!bytes) return reply(error_reply("Failed to read file " + *path + ": " + bytes.error()));
  std::string out;
  json::append_byte_array(out, *bytes);
  reply(ok_json(std::move(out)));
}

void prepare_drag_file(const Context& ctx, const std::string& body, ReplyFn reply) {
  auto state = require_state(ctx, "prepare_drag_file");
  if (!state) return reply(error_reply(state.error()));
  const Args args("prepare_drag_file", body);
  // The page names a kept result instead of sending its bytes; the file is linked under the
  // drag name, not written again.
  auto result_id = args.optional_string("resultId");
  if (!result_id) return reply(error_reply(result_id.error()));
  std::optional<std::string> result_path;
  Result<std::span<const std::uint8_t>> data = std::span<const std::uint8_t>();
  if (*result_id) {
    result_path = (*state)->results.path(**result_id);
    if (!result_path) return reply(error_reply("Unknown result: " + **result_id));
  } else {
    data = args.required_bytes("data");
    if (!data) return reply(error_reply(data.error()));
  }
  auto filename = args.required_string("filename");
  if (!filename) return reply(error_reply(filename.error()));
  // The later files of a drag of many need no picture of their own.
  auto no_icon = args.optional_bool("noIcon");
  if (!no_icon) return reply(error_reply(no_icon.error()));

  auto run_dir = (*state)->drag_dirs.under(temp_dir().string());
  if (!run_dir) return reply(error_reply("Failed to create temp file: " + run_dir.error()));
  const std::filesystem::path dir = *run_dir;
  const auto name = final_component(*filename);
  // Without a final component the path is the directory itself, and creating it fails.
  const std::string data_path = name ? (dir / *name).string() : dir.string();
  bool has_bytes = false;
  if (result_path) {
    if (auto linked = link_temp_file(*result_path, data_path); !linked) return reply(error_reply(linked.error()));
    (*state)->results.linked(**result_id, data_path);
    struct stat st{};
    has_bytes = ::stat(data_path.c_str(), &st) == 0 && st.st_size > 0;
  } else if (auto written = write_temp_file(data_path, *data); !written) {
    return reply(error_reply(written.error()));
  } else {
    has_bytes = !data->empty();
  }
  (*state)->temp_files.append(data_path);

  // The reply: the data file, and the icon when there is one (else the data file again).
  auto answer = [data_path, reply](const std::string& picture) {
    if (picture != data_path && !is_valid_text(picture)) return reply(error_reply("Failed to convert icon path"));
    if (!is_valid_text(data_path)) return reply(error_reply("Failed to convert path to string"));
    std::string out = "[";
    json::append_string(out, data_path);
    out += ',';
    json::append_string(out, picture);
    out += ']';
    reply(ok_json(std::move(out)));
  };
  if (!name || !has_bytes || *no_icon) return answer(data_path);
  // The icon is image work: made of the file just written, on the executor.
  std::string icon_path = (dir / ("icon_" + *name)).string();
  pipeline::schedule_drag_icon(*ctx.runtime, data_path, icon_path,
                               [state = *state, icon_path, data_path, answer](Status made) {
                                 if (!made) return answer(data_path);
                                 state->temp_files.append(icon_path);
                                 answer(icon_path);
                               });
}

}  // namespace commands
