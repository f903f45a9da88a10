#pragma once
// The rows of a viewer as the viewer tests read and select them.
#include <QItemSelectionModel>
#include <QTreeView>

#include <initializer_list>
#include <string>
#include <vector>

#include "shell/explorer/dViewer.h"

namespace vt::test {

// The first column of every row, in the viewer's order.
inline std::vector<std::string> Names(const TViewer& v) {
  std::vector<std::string> names;
  for (const TViewRow& r : v.Model()->Rows()) names.push_back(r.texts[0].toStdString());
  return names;
}

// Selects exactly the rows at the given positions.
inline void SelectRows(TViewer& v, std::initializer_list<int> rows) {
  v.DeselectAll();
  for (int row : rows)
    v.DetailsView()->selectionModel()->select(v.Model()->index(row, 0),
                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

}  // namespace vt::test
