/*
 * Checks a list of folder pairs before saving, returning the first problem as a message, and lists
 * the targets that still need creating. FirstPairProblem checks each pair on its own, in order,
 * collecting each pair's mirror folder. It then compares every mirror folder with those of earlier
 * pairs.
 */
#include "settings/pair_check.h"

#include "platform/text.h"
#include "service/mirror/file_copy.h"
#include "service/mirror/path_mapping.h"

namespace bv {

std::string PairName(int number, const FolderPair& pair) {
  return "第" + std::to_string(number) + "对目录(" + pair.source + " -> " + pair.target +
         ")";
}

std::string FirstPairProblem(const std::vector<FolderPair>& pairs,
                             const PairCheckSystem& system) {
  std::vector<std::string> mirrors;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const FolderPair& pair = pairs[i];
    const std::string name = PairName(static_cast<int>(i) + 1, pair);
    // Pair numbers in messages start at 1.
    if (pair.source.empty()) return name + ":源目录为空";
    if (pair.target.empty()) return name + ":目标目录为空";
    for (const std::string* folder : {&pair.source, &pair.target}) {
      if (!system.fits_file_encoding(*folder))
        return name + ":目录名[" + *folder + "]含有jdbak.ini的编码不能保存的字符";
      if (!ResolveFolder(*folder))
        return name + ":[" + *folder + "]不是完整路径,请从盘符写起";
    }
    if (!system.folder_exists(pair.source)) return name + ":源目录不存在";
    // Both folders were resolved in the loop above, so these optionals hold values.
    const std::string source = *ResolveFolder(pair.source);
    const std::string target = *ResolveFolder(pair.target);
    if (const std::string why = PairRefusal(source, target); !why.empty())
      return name + ":" + why;
    // The final separator is dropped so the mirror can be compared directly and extended with the
    // versions suffix.
    mirrors.push_back(std::string(WithoutFinalSeparator(MirrorFolder(source, target))));
  }
  for (std::size_t i = 0; i < mirrors.size(); ++i) {
    // Each pair is compared only with earlier ones, so a clash message names the later pair in
    // full and the earlier one by its number.
    for (std::size_t j = 0; j < i; ++j) {
      if (!BackupFoldersMeet(mirrors[i], mirrors[j])) continue;
      const std::string name = PairName(static_cast<int>(i) + 1, pairs[i]);
      const std::string other = "第" + std::to_string(j + 1) + "对";
      if (SamePathText(mirrors[i], mirrors[j]))
        return name + ":与" + other + "备份到同一目录[" + mirrors[i] + "]";
      const std::string versions = mirrors[j] + std::string(kVersionsSuffix);
      if (PathIsWithin(mirrors[i] + kPathSeparator, versions + kPathSeparator))
        return name + ":备份目录[" + mirrors[i] + "]位于" + other + "的版本目录[" +
               versions + "]内";
      // Reached when the folders meet but are neither the same nor one inside the other's versions
      // folder. The message then reports this pair's versions folder as holding the earlier pair's
      // mirror.
      return name + ":版本目录[" + mirrors[i] + std::string(kVersionsSuffix) + "]含有" +
             other + "的备份目录[" + mirrors[j] + "]";
    }
  }
  return {};
}

std::vector<std::string> MissingTargets(const std::vector<FolderPair>& pairs,
                                        const PairCheckSystem& system) {
  std::vector<std::string> missing;
  for (const FolderPair& pair : pairs) {
    if (system.folder_exists(pair.target)) continue;
    bool listed = false;
    for (const std::string& folder : missing)
      listed = listed || SamePathText(folder, pair.target);
    if (!listed) missing.push_back(pair.target);
  }
  return missing;
}

}  // namespace bv
