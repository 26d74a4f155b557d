/*
 * Acts out the developer tool's --saveAsXML command, which writes the design of a file as XML.
 * run_developer_tool parses the arguments into a SaveAsXml, reads the file, and checks in turn
 * that the server does not hold it open, that account and key fit, and that the output may be
 * written. Writing comes last, so a refused call leaves the output untouched. Refusals are thrown
 * as errors and end as one line on err with exit status 1.
 */
#include "core/atomic_file.h"
#include "core/errors.h"
#include "design_xml.h"
#include "file_tools.h"
#include "fmp12_file.h"
#include "hosting.h"

namespace quarn::sim {
namespace fs = std::filesystem;

namespace {

struct SaveAsXml {
  std::string file, account, password, output, key;
  bool force = false;
};

// The first four arguments are fixed by position and the options after them may come in any order.
// A -t or -e in last place has no value and is refused as unknown.
SaveAsXml parse_save_as_xml(const std::vector<std::string>& arguments) {
  if (arguments.size() < 4 || arguments[0] != "--saveAsXML") {
    throw Error(
        "usage: FMDeveloperTool --saveAsXML <file> <account> <password> -t <output> [-f] [-e "
        "<key>]");
  }
  SaveAsXml call{arguments[1], arguments[2], arguments[3], "", "", false};
  for (size_t i = 4; i < arguments.size(); ++i) {
    if (arguments[i] == "-f") {
      call.force = true;
    } else if ((arguments[i] == "-t" || arguments[i] == "-e") && i + 1 < arguments.size()) {
      (arguments[i] == "-t" ? call.output : call.key) = arguments[i + 1];
      ++i;
    } else {
      throw Error("Unknown option: " + arguments[i]);
    }
  }
  if (call.output.empty()) throw Error("The option -t <output> is required");
  return call;
}

// A file that the server hosts open cannot be read by the tool.
bool hosted_open(World& world, const fs::path& file) {
  std::error_code error;
  // Both folders are compared in canonical form, so a link or a ".." in the path still leads to
  // the databases folder. A path that cannot be resolved, or a file in a subfolder, counts as not
  // hosted.
  const fs::path canonical = fs::weakly_canonical(file, error);
  if (error || canonical.parent_path() != fs::weakly_canonical(world.databases(), error))
    return false;
  bool open = false;
  world.transact([&](State& state) {
    sync_hosting(state, world.databases());
    const Json& files = state["hosting"]["files"];
    const std::string name = canonical.filename().string();
    // Any status but "Closed" counts as open, even a missing one.
    open = files.contains(name) && files[name].value("status", "") != "Closed";
  });
  return open;
}

}  // namespace

int run_developer_tool(World& world, const std::vector<std::string>& arguments, std::ostream& out,
                       std::ostream& err) {
  try {
    const SaveAsXml call = parse_save_as_xml(arguments);
    const Json document = read_fmp12(call.file);
    if (hosted_open(world, call.file))
      throw Error("The file is open on the server: close it first");
    if (!account_matches(document, call.account, call.password))
      throw Error("Invalid account or password");
    // An empty key is refused at once, without asking key_matches.
    if (is_encrypted(document) && (call.key.empty() || !key_matches(document, call.key))) {
      throw Error("The file is encrypted: the correct encryption key must be given with -e");
    }
    if (fs::exists(call.output) && !call.force)
      throw Error("The output file exists: " + call.output);
    // Only the file's name goes into the document, so the XML does not depend on the folder the
    // file was read from.
    replace_file_whole(call.output, design_xml(document, fs::path(call.file).filename().string()),
                       kWorldFileMode);
    out << "Saved as XML: " << call.output << "\n";
    return 0;
  } catch (const std::exception& error) {
    err << "FMDeveloperTool: " << error.what() << "\n";
    return 1;
  }
}

}  // namespace quarn::sim
