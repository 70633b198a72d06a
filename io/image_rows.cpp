// Photos read row by row: the format table's row readers behind the component's load frame.
#include "io/formats.h"
#include "io/image_io.h"

namespace qv {

std::unique_ptr<TRowSource> TQvImageIO::OpenRowsFile(const std::filesystem::path& fileName) {
  Aborting = false;
  const TFormatRow* row = FormatForLoadExtension(LowerExtension(fileName));
  if (!row || !row->openRows) return nullptr;
  params_->ClearForLoad();
  auto stream = OpenForReading(fileName);
  TProgressRec progress = MakeProgress();
  std::unique_ptr<TRowSource> rows = row->openRows(*this, std::move(stream), progress);
  params_->FileName = fileName.string();
  params_->FileType = row->fileType;
  if (rows) PassDpiToView();
  return rows;
}

}  // namespace qv
