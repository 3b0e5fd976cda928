/*
 * Tests whether an output path can take a new file, and writes a bitmap there as a PNG. The pixels
 * go to a temporary file in the target's folder, which is renamed over the target once its bytes
 * are on disk. Both functions return an empty text on success and a full message otherwise.
 */
#include "png_file.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace pelimor::cli {
namespace {

// "out.png" gives ".", "/out.png" gives "/" and "a/b.png" gives "a".
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  if (slash == 0)
    return "/";
  return path.substr(0, slash);
}

std::string Reason(const std::string& path, const char* what) {
  return "cannot write '" + path + "': " + what;
}

}  // namespace

std::string CheckWritable(const std::string& path) {
  if (path.empty() || path.back() == '/')
    return Reason(path, "not a file name");
  struct stat target {};
  if (stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
    return Reason(path, std::strerror(EISDIR));
  }
  // The folder's permissions count, not the file's: a rename replaces the folder's entry.
  if (access(FolderOf(path).c_str(), W_OK | X_OK) != 0)
    return Reason(path, std::strerror(errno));
  return {};
}

std::string WritePng(const Bitmap& bitmap, const std::string& path) {
  const auto width = static_cast<std::size_t>(bitmap.Width());
  const auto height = static_cast<std::size_t>(bitmap.Height());
  const std::size_t stride = 3 * width;
  std::vector<std::uint8_t> pixels(stride * height);
  for (std::size_t y = 0; y < height; ++y) {
    const auto row = bitmap.RgbRow(static_cast<std::int32_t>(y));
    std::copy(row.begin(), row.end(), pixels.begin() + static_cast<std::ptrdiff_t>(y * stride));
  }

  // In the same folder, as rename cannot cross file systems. mkstemp overwrites the X's with the
  // real name.
  std::string temp_name = FolderOf(path) + "/.pelimor-cli-XXXXXX";
  const int fd = mkstemp(temp_name.data());
  if (fd < 0)
    return Reason(path, std::strerror(errno));
  // mkstemp makes the file private; give it the mode an ordinary new file would get.
  const mode_t mask = umask(0);
  // The mask can be read just by setting it, so it is put back at once; 022 then gives mode 0644.
  umask(mask);
  fchmod(fd, 0666 & ~mask);

  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    // close and unlink may change errno.
    const int saved = errno;
    close(fd);
    unlink(temp_name.c_str());
    return Reason(path, std::strerror(saved));
  }

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  std::string failure;
  if (png_image_write_to_stdio(&image, file, 0, pixels.data(), static_cast<png_int_32>(stride),
                               nullptr) == 0) {
    failure = image.message;
  }
  png_image_free(&image);
  // Flushed, then synced, before the rename, so path does not come to name a half-stored file.
  if (failure.empty() && (std::fflush(file) != 0 || fsync(fileno(file)) != 0)) {
    failure = std::strerror(errno);
  }
  // Closes after a failure too, but keeps the first reason.
  if (std::fclose(file) != 0 && failure.empty())
    failure = std::strerror(errno);
  if (failure.empty() && std::rename(temp_name.c_str(), path.c_str()) != 0) {
    failure = std::strerror(errno);
  }
  if (!failure.empty()) {
    unlink(temp_name.c_str());
    return Reason(path, failure.c_str());
  }
  return {};
}

}  // namespace pelimor::cli
