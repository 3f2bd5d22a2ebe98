// The models of python-dotenv and Node's dotenv that the dotenv writer chooses its lines by read every text exactly
// as the real readers do: values in every quoting, hostile names, and the lines the writer makes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/render/foreign_dotenv.h"
#include "internal/render/render.h"
#include "internal/util/text.h"
#include "test/e2e/readers.h"
#include "test/support/hostile_secrets.h"

namespace vorn::test {
namespace {

std::vector<std::string> Texts() {
  std::vector<std::string> texts = {
      "__proto__=v\n",
      "export K=v\n",
      "export  K = v # c\n",
      "K: v\n",
      "K:v\n",
      "K = 'a' # c\n",
      "'K'=v\n",
      "K\n",
      "K=\"a\\\"\nB=x\"\n",
      "K='a\\'\nB=x'\n",
      "K=a #b\u2028B=c\n",
      "K=\"x\\\\\" y\n",
      "#c\nK=v\n",
      "K=`a`\n",
      "K=\"\\t\\a\\$\\'\"\n",
      "K='\\\\\\''\n",
      "K=v\r\nB=w\rC=x\n",
      // White space the two languages count differently: the information separators (Python only), U+0085 (Python
      // only), the byte order mark (JavaScript only), and what both count.
      "K=\x1c v \x1f\n",
      "\x1dK=v\n",
      "K\x1e=v\n",
      "export\x1fK=v\n",
      "K=\ufeffv\ufeff\n",
      "\ufeffK=v\n",
      "K=\u0085v\u0085\n",
      "export\u3000K=\u2003v\u3000\n",
  };
  for (const auto& [name, value] : HostileSecrets(/*utf8Only=*/true)) {
    if (!name.starts_with("V")) {
      texts.push_back(name + "=v\n");
      continue;
    }
    for (const std::string& form : {value, "'" + value + "'", "\"" + value + "\""}) {
      texts.push_back("K=" + form + "\n");
      texts.push_back("K=" + form);  // the last line of a file, without its line feed
    }
    texts.push_back(render::FormatDotenv({{"K", value}}).text);
  }
  return texts;
}

TEST(ForeignDotenvModelsTest, ReadEveryTextAsTheRealReadersDo) {
  const std::vector<std::string> texts = Texts();
  const std::vector<DotenvReading> python = ReadEachWithPythonDotenv(texts);
  const std::vector<DotenvReading> node = ReadEachWithNodeDotenv(texts);
  ASSERT_EQ(python.size(), texts.size());
  ASSERT_EQ(node.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(util::Quote(texts[i]));
    const std::optional<render::ForeignReading> pythonModel = render::ReadLikePythonDotenv(texts[i]);
    const std::optional<render::ForeignReading> nodeModel = render::ReadLikeNodeDotenv(texts[i]);
    ASSERT_TRUE(pythonModel && nodeModel);
    EXPECT_EQ(pythonModel->vars, python[i]) << "python-dotenv";
    EXPECT_EQ(nodeModel->vars, node[i]) << "Node's dotenv";
  }
}

}  // namespace
}  // namespace vorn::test
