#pragma once
// The camera list as a Qt table model over the controller's rows: the texts of the ten columns,
// the check mark in the first, and after them a column of the list's own that says which rows'
// replies are in doubt. The controller owns the rows; the model only reads them and passes check
// marks back.
#include <QAbstractTableModel>

#include "finder/core/main_window_controller.h"

namespace finder {
// Shown beside the address, so that a doubt is seen without widening it; the row's tooltip says
// why. The controller's columns keep their numbers.
inline constexpr int kColumnReply = kColumnCount;
inline constexpr int kListColumnCount = kColumnCount + 1;
}  // namespace finder

class CameraListModel final : public QAbstractTableModel {
public:
    explicit CameraListModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    // Set once, before the view shows the model.
    void SetController(finder::MainWindowController* controller) { m_controller = controller; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The controller's notices, passed on as the model's signals.
    void AboutToReset() { beginResetModel(); }
    void Reset() { endResetModel(); }
    void AboutToAppend(int row) { beginInsertRows(QModelIndex(), row, row); }
    void Appended() { endInsertRows(); }
    void Changed(int first, int last);

private:
    finder::MainWindowController* m_controller = nullptr;
};
