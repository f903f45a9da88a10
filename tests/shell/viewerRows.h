#pragma once
// The rows of a viewer as the viewer tests read and select them.
#include <QItemSelectionModel>
#include <QTreeView>

#include <algorithm>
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

// The selected model rows, top to bottom.
inline std::vector<int32_t> SelectedModelRows(const TViewer& v) {
  std::vector<int32_t> rows;
  for (const QModelIndex& index : v.DetailsView()->selectionModel()->selectedRows()) rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  return rows;
}

}  // namespace vt::test
