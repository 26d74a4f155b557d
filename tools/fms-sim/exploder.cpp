/*
 * Splits saved design documents into one text file per object and keeps the target folder in step
 * with them. run_exploder collects the documents and feeds them to a single Exploder, whose put
 * notes each object's file in written_ and writes it only if its content differs. remove_stale
 * then deletes object files that are not in written_, so it must run after the last document has
 * been exploded.
 */
#include <algorithm>
#include <array>
#include <set>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "design_xml.h"
#include "file_tools.h"

namespace quarn::sim {
namespace fs = std::filesystem;

namespace {

// Must match the folder names used in explode: remove_stale touches files below these folders
// only.
constexpr std::array<std::string_view, 4> kCategories = {"tables", "layouts", "value_lists",
                                                         "scripts"};

// Makes an object name usable as a single path component, so it cannot lead to another folder:
// "a/b" becomes "a_b", ".." becomes "_.." and an empty name becomes "_".
std::string safe_name(std::string name) {
  for (char& c : name) {
    if (c == '/' || c == '\\' || c == '\0') c = '_';
  }
  if (name.empty() || name == "." || name == "..") name = "_" + name;
  return name;
}

class Exploder {
 public:
  explicit Exploder(fs::path target) : target_(std::move(target)) {}

  void explode(const fs::path& xml_file, const fs::path& below) {
    const XmlElement root = parse_xml(read_file(xml_file));
    if (root.name != "FMSaveAsXML")
      throw Error("Not an FMSaveAsXML document: " + xml_file.string());
    // Catalogs are looked for exactly two levels below the root, whatever the element between them
    // is called.
    for (const XmlElement& structure : root.children) {
      for (const XmlElement& catalog : structure.children) {
        if (catalog.name == "BaseTableCatalog") objects(catalog, below / "tables", "BaseTable");
        if (catalog.name == "LayoutCatalog") objects(catalog, below / "layouts", "Layout");
        if (catalog.name == "ValueListCatalog")
          objects(catalog, below / "value_lists", "ValueList");
        if (catalog.name == "ScriptCatalog") scripts(catalog, below / "scripts");
      }
    }
  }

  // Deletes object files that no longer stand for an object; returns how many.
  int remove_stale() {
    int removed = 0;
    if (!fs::exists(target_)) return 0;
    // Collected first and deleted after the walk, so the directories do not change under the
    // iterator.
    std::vector<fs::path> stale;
    for (auto it = fs::recursive_directory_iterator(target_);
         it != fs::recursive_directory_iterator(); ++it) {
      if (it->path().filename() == ".git") {
        // Keeps the walk out of the repository's own data.
        it.disable_recursion_pending();
        continue;
      }
      const fs::path relative = fs::relative(it->path(), target_);
      // True when some part of the relative path is a category folder, so
      // "scripts/Admin/Backup.txt" may be deleted but "notes.txt" at the top may not.
      const bool managed = std::any_of(relative.begin(), relative.end(), [](const fs::path& part) {
        return std::find(kCategories.begin(), kCategories.end(), part.string()) !=
               kCategories.end();
      });
      if (it->is_regular_file() && managed && it->path().extension() == ".txt" &&
          !written_.count(it->path())) {
        stale.push_back(it->path());
      }
    }
    for (const fs::path& file : stale) removed += fs::remove(file) ? 1 : 0;
    return removed;
  }

  int changed() const { return changed_; }
  // Counts distinct files, including those left as they were; changed() counts just the rewritten
  // ones.
  size_t objects_written() const { return written_.size(); }

 private:
  void objects(const XmlElement& catalog, const fs::path& folder, const std::string& kind) {
    for (const XmlElement& object : catalog.children) {
      if (object.name == kind)
        put(folder / (safe_name(object.attribute("name")) + ".txt"), object.raw + "\n");
    }
  }

  void scripts(const XmlElement& group, const fs::path& folder) {
    for (const XmlElement& entry : group.children) {
      // Groups nest to any depth and become folders: script Backup in group Admin goes to
      // scripts/Admin/Backup.txt.
      if (entry.name == "Group") scripts(entry, folder / safe_name(entry.attribute("name")));
      if (entry.name == "Script")
        put(folder / (safe_name(entry.attribute("name")) + ".txt"), entry.raw + "\n");
    }
  }

  void put(const fs::path& file, const std::string& content) {
    // Comes before the early return, as an unchanged file must also be noted or remove_stale would
    // delete it.
    written_.insert(file);
    std::error_code error;
    if (fs::exists(file, error) && read_file(file) == content) return;
    fs::create_directories(file.parent_path());
    replace_file_whole(file, content, kWorldFileMode);
    ++changed_;
  }

  fs::path target_;
  std::set<fs::path> written_;
  int changed_ = 0;
};

}  // namespace

// Returns 0 on success, 1 when an exception stopped the run and 2 for a wrong number of arguments.
int run_exploder(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  if (arguments.size() != 2) {
    err << "usage: exploder <source xml or folder> <target folder>\n";
    return 2;
  }
  try {
    const fs::path source = arguments[0], target = fs::absolute(arguments[1]);
    std::vector<fs::path> documents;
    if (fs::is_directory(source)) {
      for (const auto& entry : fs::directory_iterator(source)) {
        if (entry.is_regular_file() && entry.path().extension() == ".xml")
          documents.push_back(entry.path());
      }
      // Directory order is unspecified; sorting makes runs repeatable.
      std::sort(documents.begin(), documents.end());
    } else if (fs::is_regular_file(source)) {
      documents.push_back(source);
    }
    if (documents.empty()) throw Error("No XML document in " + source.string());
    fs::create_directories(target);
    Exploder exploder(target);
    for (const fs::path& document : documents) {
      // One document goes straight into the target; several each get a folder.
      const fs::path below =
          documents.size() == 1 ? target : target / safe_name(document.stem().string());
      exploder.explode(document, below);
    }
    // Not reached if a document fails to parse, so a broken export deletes nothing. When a second
    // document joins a lone one, the files directly below the target become stale here.
    const int removed = exploder.remove_stale();
    out << "Exploded " << exploder.objects_written() << " objects: " << exploder.changed()
        << " written, " << removed << " removed\n";
    return 0;
  } catch (const std::exception& error) {
    err << "exploder: " << error.what() << "\n";
    return 1;
  }
}

}  // namespace quarn::sim
