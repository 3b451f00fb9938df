/*
 * Implements the camera table model by reading the controller's rows afresh on every call. It
 * gives row and column counts and each cell's text, tooltip, check state and alignment, and it
 * passes check-mark edits back to the controller. The extra reply column, past the controller's
 * own columns, shows the doubt word when a row carries a mark; the mark itself is the row's
 * tooltip. Changed turns a row range into one dataChanged signal across all columns.
 */
#include "finder/app/camera_list_model.h"

using finder::kColumnIndex;
using finder::kColumnReply;
using finder::kListColumnCount;

namespace {

// fromLatin1 turns each byte into one character whatever its value, so no byte of a camera text is
// dropped or rejected.
QString Latin1(const std::string& text) {
    // Camera texts are 8-bit.
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

int CameraListModel::rowCount(const QModelIndex& parent) const {
    // A child index or a missing controller gives zero rows, so a view shown before SetController
    // sees an empty table.
    return parent.isValid() || m_controller == nullptr
               ? 0
               : static_cast<int>(m_controller->Rows().size());
}

int CameraListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kListColumnCount;
}

QVariant CameraListModel::data(const QModelIndex& index, int role) const {
    // Because rowCount() is zero without a controller, this check also keeps m_controller from
    // being used while it is null.
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const finder::CameraRow& row = m_controller->Rows()[static_cast<size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            // The reply column lies past the controller's columns, so it is answered here rather
            // than from row.texts.
            if (index.column() == kColumnReply) {
                return row.mark.empty() ? QString() : QString::fromLatin1(discovery::kDoubtWord);
            }
            return Latin1(row.texts[static_cast<size_t>(index.column())]);
        case Qt::ToolTipRole:
            if (!row.mark.empty()) {
                return Latin1(row.mark);
            }
            return {};
        case Qt::CheckStateRole:
            if (index.column() == kColumnIndex) {
                return row.checked ? Qt::Checked : Qt::Unchecked;
            }
            return {};
        case Qt::TextAlignmentRole:
            // The reply column is tested first so that kCameraColumns is indexed only for the
            // controller's own columns.
            if (index.column() != kColumnReply &&
                finder::kCameraColumns[static_cast<size_t>(index.column())].rightAligned) {
                return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
            }
            return {};
        default:
            return {};
    }
}

bool CameraListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || index.column() != kColumnIndex || m_controller == nullptr) {
        return false;
    }
    // Only Qt::Checked counts as checked; any other value, partial included, clears the mark.
    m_controller->SetChecked(index.row(), value.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags CameraListModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == kColumnIndex) {
        flags |= Qt::ItemIsUserCheckable;
    }
    return flags;
}

QVariant CameraListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kListColumnCount) {
        return {};
    }
    if (section == kColumnReply) {
        return role == Qt::DisplayRole ? QVariant(QString::fromLatin1(discovery::kDoubtColumnTitle))
                                       : QVariant();
    }
    if (role == Qt::DisplayRole) {
        return QString::fromLatin1(finder::kCameraColumns[static_cast<size_t>(section)].title);
    }
    if (role == Qt::TextAlignmentRole) {
        return QVariant::fromValue(
            (finder::kCameraColumns[static_cast<size_t>(section)].rightAligned ? Qt::AlignRight
                                                                               : Qt::AlignLeft) |
            Qt::AlignVCenter);
    }
    return {};
}

void CameraListModel::Changed(int first, int last) {
    // For example, Changed(3, 5) marks rows 3 to 5 across every column, the reply column included.
    emit dataChanged(index(first, 0), index(last, kListColumnCount - 1));
}
