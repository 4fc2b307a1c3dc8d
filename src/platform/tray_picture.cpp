// Tray pictures as files: the indicator takes a picture only as a path.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/detail/tray_private.hpp"
#include "platform/handles.hpp"

namespace zel::platform::tray_detail {
namespace {

// Turns PNG bytes into a file path: the bytes are decoded as a check, a per-owner directory is
// made under the user's runtime directory, and the file is named after its content. The order
// matters, since bytes that fail to decode return an error before the disk is touched. Nothing
// here deletes earlier pictures.
bool decodes(std::span<const std::uint8_t> png) {
  gobj<GdkPixbufLoader> loader{gdk_pixbuf_loader_new_with_type("png", nullptr)};
  if (!loader) return false;
  const bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr);
  // Closed even after a failed write, as the loader requires; a truncated image may only show up
  // as an error here.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  return written && closed && gdk_pixbuf_loader_get_pixbuf(loader.get()) != nullptr;
}

// The directory is private to the user: other users must not swap the picture a panel shows.
Result<std::string> private_directory(const std::string& owner) {
  // The owner becomes a single path component, so a slash or a dot name would lead elsewhere.
  if (owner.empty() || owner.find('/') != std::string::npos || owner == "." || owner == "..") {
    return error(Errc::Invalid, "the tray needs its owner's name for its picture directory");
  }
  gstr dir{g_build_filename(g_get_user_runtime_dir(), owner.c_str(), nullptr)};
  if (mkdir(dir.get(), 0700) != 0 && errno != EEXIST) {
    return error(Errc::Failed,
                 std::string("cannot create the picture directory: ") + strerror(errno));
  }
  struct stat st {};
  // EEXIST does not say what exists; lstat does not follow links, so a symlink fails the directory
  // test.
  if (lstat(dir.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
    return error(Errc::Failed, "the picture directory is not a directory of this user");
  }
  // A directory left at 0755, say, is tightened to 0700.
  if ((st.st_mode & 0777) != 0700 && chmod(dir.get(), 0700) != 0) {
    return error(Errc::Failed,
                 std::string("cannot make the picture directory private: ") + strerror(errno));
  }
  return std::string(dir.get());
}

}  // namespace

Result<std::string> store_picture(const std::string& owner, std::span<const std::uint8_t> png) {
  if (png.empty() || !decodes(png))
    return error(Errc::Invalid, "the tray picture is not a PNG image");
  auto dir = private_directory(owner);
  if (!dir.ok()) return dir.error();

  gstr digest{g_compute_checksum_for_data(G_CHECKSUM_SHA256, png.data(), png.size())};
  // Equal bytes give an equal path, which lets Tray::set_image skip an unchanged picture.
  const std::string name = "tray-" + std::string(digest.get(), 16) + ".png";
  gstr path{g_build_filename(dir.value().c_str(), name.c_str(), nullptr)};
  if (!g_file_test(path.get(), G_FILE_TEST_IS_REGULAR)) {
    gerror error;
    if (!g_file_set_contents_full(path.get(), reinterpret_cast<const char*>(png.data()),
                                  static_cast<gssize>(png.size()), G_FILE_SET_CONTENTS_CONSISTENT,
                                  0600, out(error))) {
      return platform::error(Errc::Failed,
                             std::string("cannot store the tray picture: ") + error->message);
    }
  }
  return std::string(path.get());
}

}  // namespace zel::platform::tray_detail
