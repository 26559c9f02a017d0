// docs/deployment.md against the exit-code table: the table an administrator
// reads and the winget manifest an administrator copies must give the codes
// the installer really ends with.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "InstallerOptions.h"

namespace installer {
namespace {

std::string DeploymentDoc() {
  std::ifstream file(std::string(ZA_DOCS_DIR) + "/deployment.md", std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The fenced block that starts with `opening` ("```yaml").
std::string Block(const std::string& doc, const std::string& opening) {
  const std::size_t start = doc.find(opening + "\n");
  if (start == std::string::npos) return {};
  const std::size_t body = start + opening.size() + 1;
  return doc.substr(body, doc.find("```", body) - body);
}

TEST(DeploymentDoc, ItsExitCodeTableIsTheInstallers) {
  const std::string doc = DeploymentDoc();
  ASSERT_FALSE(doc.empty()) << "docs/deployment.md not found";
  for (const ExitCodeInfo& info : kExitCodes) {
    const std::string row =
        "| " + std::to_string(info.Code) + " | " + std::to_string(info.Msi) + " | " + std::string(info.Meaning) + " |";
    EXPECT_NE(doc.find(row), std::string::npos) << row;
  }
  EXPECT_NE(doc.find("| 1-43 | " + std::to_string(kEngineExitCodes.Msi) + " | " +
                     std::string(kEngineExitCodes.Meaning) + " |"),
            std::string::npos);
}

TEST(DeploymentDoc, TheWingetManifestListsTheCodesTheInstallerEndsWith) {
  const std::string manifest = Block(DeploymentDoc(), "```yaml");
  ASSERT_FALSE(manifest.empty());
  EXPECT_NE(manifest.find("InstallerSuccessCodes:\n      - " + std::to_string(kExitInstalled) + "\n"),
            std::string::npos);
  std::map<int, std::string> responses;
  const std::regex pair(R"(InstallerReturnCode: (\d+)\n\s+ReturnResponse: (\w+))");
  for (std::sregex_iterator it(manifest.begin(), manifest.end(), pair), end; it != end; ++it) {
    responses[std::stoi((*it)[1])] = (*it)[2];
  }
  // Every code listed is one the installer ends with, under one scheme or
  // the other.
  for (const auto& [code, response] : responses) {
    bool known = code >= 1 && code <= 43;
    for (const ExitCodeInfo& info : kExitCodes) known = known || info.Code == code || info.Msi == code;
    EXPECT_TRUE(known) << code << " (" << response << ") is no exit code of the installer";
  }
  // The outcomes a deployment tool must tell apart from a failure.
  EXPECT_EQ(responses[kExitProgramRunning], "packageInUse");
  EXPECT_EQ(responses[kExitLibraryLoaded], "packageInUse");
  EXPECT_EQ(responses[kExitFileInUse], "fileInUse");
  EXPECT_EQ(responses[kExitInProgress], "installInProgress");
  EXPECT_EQ(responses[kExitUsage], "invalidParameter");
  EXPECT_EQ(responses[kMsiUserExit], "cancelledByUser");
}

}  // namespace
}  // namespace installer
