/*
 * Builds a column of controls over a session's preferences and keeps the two in step. A picker,
 * slider or switch changes a copy of the preferences through edit(), which stores it in the
 * session. The stored value comes back through preferencesChanged(), which has the session apply
 * the stream where needed and then redraws the controls with their signals blocked, so that
 * showing a value does not store it again. The footer follows the session's statistics and
 * effective bitrate on a separate path. The controls must exist before the constructor subscribes,
 * because both paths write to them.
 */
#include "ui/session/StreamSettingsPopover.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>

#include "core/model/QualityPreset.hpp"
#include "platform/ui-bridge/ObservableBinding.hpp"
#include "ui/common/QtText.hpp"
#include "ui/common/Theme.hpp"
#include "ui/common/UiText.hpp"
#include "ui/common/WidgetBindings.hpp"
#include "ui/session/SessionFormatting.hpp"
#include "viewer/session/SessionController.hpp"

namespace varnox::ui {
namespace {

namespace says = ui::text::session;

struct FpsOption {
  std::string_view label;
  std::int64_t fps;
};
// The position in this table is also the picker's index, both when the items are added and when a
// choice is read back, so entries can be added or reordered here alone.
constexpr FpsOption fpsOptions[] = {{says::fps30, 30}, {says::fps60, 60}, {says::fps90, 90}, {says::fps120, 120}};

struct ScaleOption {
  std::string_view label;
  double scale;
};
// indexOf() compares these with ==, which works because 1.0, 1.5 and 2.0 are exact in binary; a
// value such as 1.1 would match only if stored from the same literal.
constexpr ScaleOption scaleOptions[] = {{says::scale10, 1.0}, {says::scale15, 1.5}, {says::scale20, 2.0}};

QLabel* plainLabel(std::string_view text, QWidget* parent) {
  auto* label = new QLabel(qtText(text), parent);
  // Without this QLabel guesses the format and would render text that looks like markup as rich
  // text.
  label->setTextFormat(Qt::PlainText);
  return label;
}

// The footer breaks only between its figures when the row is too narrow
// for it beside Keyframe: the spaces inside a figure ("25 Mbps") and before
// each separator do not break.
QString breakingBetweenFigures(const std::string& footer) {
  const QString separator = QStringLiteral(" · ");
  QStringList figures = qtText(footer).split(separator);
  for (QString& figure : figures) figure.replace(u' ', QChar::Nbsp);
  // The space after the dot is the one place left to break, so a wrapped line ends with its dot
  // and the next one starts with a figure.
  return figures.join(QString(QChar::Nbsp) + QStringLiteral("· "));
}

QFrame* separator(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFixedHeight(1);
  line->setStyleSheet("background: rgba(255, 255, 255, 38); border: none;");
  return line;
}

// A picker row: its label at the leading side, the pop-up after it.
QComboBox* pickerRow(std::string_view label, const char* name, QVBoxLayout* column, QWidget* parent) {
  // The row has no parent until addLayout() below hands it to the column, which then owns it.
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  row->addWidget(plainLabel(label, parent));
  row->addStretch(1);
  auto* picker = new QComboBox(parent);
  picker->setObjectName(name);
  picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  row->addWidget(picker);
  column->addLayout(row);
  return picker;
}

// The option showing `value`, or none when it is not one of them: a stored
// value outside the list shows no selection and is not changed.
template <typename Options, typename Value>
int indexOf(const Options& options, Value value, auto valueOf) {
  for (std::size_t i = 0; i < std::size(options); ++i) {
    if (valueOf(options[i]) == value) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

StreamSettingsPopover::StreamSettingsPopover(std::shared_ptr<SessionController> controller, QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)) {
  setObjectName("streamSettingsPopover");
  setFixedWidth(width);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(12);
  auto* title = plainLabel(says::settingsTitle, this);
  title->setFont(theme::font(14, theme::Weight::semibold));
  column->addWidget(title);
  buildPresets();
  column->addWidget(separator(this));
  buildPickers();
  buildBitrate();
  buildToggles();
  column->addWidget(separator(this));
  buildFooter();

  // Subscribed after the builders, since preferencesChanged() writes to the pickers, slider and
  // switches they create.
  platform::follow(controller_->preferences(), this,
                   [this](const UserPreferences& preferences) { preferencesChanged(preferences); });
  platform::watch(
      this, [this] { refreshFooter(); }, controller_->stats(), controller_->effectiveBitrateMbps());
  // The label is built empty, so it is filled here without waiting for a figure to change.
  refreshFooter();
}

void StreamSettingsPopover::buildPresets() {
  auto* row = new QHBoxLayout;
  row->setSpacing(6);
  for (QualityPreset preset : allQualityPresets) {
    auto* button = new QPushButton(qtText(shortLabel(preset)), this);
    button->setObjectName(QString("preset_") + qtText(rawValue(preset)));
    button->setFont(theme::font(10.5));
    button->setStyleSheet("QPushButton { padding: 2px 8px; }");
    // Reachable by Tab, but a click does not move the keyboard focus onto the button.
    button->setFocusPolicy(Qt::TabFocus);
    // A preset goes straight to the session instead of through edit(); whatever preferences change
    // there come back through preferencesChanged() like any other edit.
    connect(button, &QPushButton::clicked, this, [this, preset] { controller_->applyPreset(preset); });
    row->addWidget(button);
  }
  row->addStretch(1);
  // The cast holds because the constructor installs a QVBoxLayout before it calls the builders.
  static_cast<QVBoxLayout*>(layout())->addLayout(row);
}

void StreamSettingsPopover::buildPickers() {
  auto* column = static_cast<QVBoxLayout*>(layout());
  codec_ = pickerRow(says::codec, "codec", column, this);
  for (VideoCodec codec : allVideoCodecs) codec_->addItem(qtText(displayName(codec)));
  // activated is emitted for a user's choice and not for setCurrentIndex(), so showing a stored
  // value cannot arrive here as an edit. The same goes for the two pickers below.
  connect(codec_, &QComboBox::activated, this, [this](int index) {
    // The index is used to read the table, so -1 (no selection) and anything past the end are
    // dropped first.
    if (index < 0 || index >= static_cast<int>(allVideoCodecs.size())) return;
    VideoCodec codec = allVideoCodecs[static_cast<std::size_t>(index)];
    edit([codec](UserPreferences& preferences) { preferences.preferredCodec = codec; });
  });

  maxFps_ = pickerRow(says::maxFps, "maxFps", column, this);
  for (const FpsOption& option : fpsOptions) maxFps_->addItem(qtText(option.label));
  connect(maxFps_, &QComboBox::activated, this, [this](int index) {
    if (index < 0 || index >= static_cast<int>(std::size(fpsOptions))) return;
    std::int64_t fps = fpsOptions[index].fps;
    edit([fps](UserPreferences& preferences) { preferences.maxFps = fps; });
  });

  scale_ = pickerRow(says::hidpiScale, "hidpiScale", column, this);
  for (const ScaleOption& option : scaleOptions) scale_->addItem(qtText(option.label));
  connect(scale_, &QComboBox::activated, this, [this](int index) {
    if (index < 0 || index >= static_cast<int>(std::size(scaleOptions))) return;
    double scale = scaleOptions[index].scale;
    edit([scale](UserPreferences& preferences) { preferences.targetScale = scale; });
  });
}

void StreamSettingsPopover::buildBitrate() {
  auto* block = new QVBoxLayout;
  block->setSpacing(4);
  auto* row = new QHBoxLayout;
  auto* caption = plainLabel(says::bitrateCap, this);
  caption->setFont(theme::font(12));
  row->addWidget(caption);
  row->addStretch(1);
  bitrateValue_ = plainLabel("", this);
  bitrateValue_->setObjectName("bitrateValue");
  bitrateValue_->setFont(theme::font(12, theme::Weight::regular, theme::Design::monospaced));
  QPalette secondary = bitrateValue_->palette();
  secondary.setColor(QPalette::WindowText, theme::color::secondaryText);
  bitrateValue_->setPalette(secondary);
  row->addWidget(bitrateValue_);
  block->addLayout(row);

  bitrate_ = new QSlider(Qt::Horizontal, this);
  bitrate_->setObjectName("bitrate");
  bitrate_->setRange(static_cast<int>(UserPreferences::minBitrateMbps),
                     static_cast<int>(UserPreferences::maxBitrateMbps));
  bitrate_->setSingleStep(1);
  // The default page step is 10; with 1, a page key also moves the cap by a single Mbps.
  bitrate_->setPageStep(1);
  // While dragging each step is only stored; the stream changes once the
  // slider is let go. A step by keyboard or wheel is a whole edit.
  connect(bitrate_, &QSlider::valueChanged, this, [this](int mbps) {
    // valueChanged arrives during a drag as well, so the figure beside the slider follows the
    // handle through preferencesChanged().
    edit([mbps](UserPreferences& preferences) { preferences.bitrateMbps = mbps; });
    if (!bitrate_->isSliderDown()) controller_->applyStreamConfig();
  });
  // The drag's last value is already stored by now, so this only has to apply it. It also runs
  // when the handle is pressed and let go without moving.
  connect(bitrate_, &QSlider::sliderReleased, this, [this] { controller_->applyStreamConfig(); });
  block->addWidget(bitrate_);
  static_cast<QVBoxLayout*>(layout())->addLayout(block);
}

void StreamSettingsPopover::buildToggles() {
  auto* column = static_cast<QVBoxLayout*>(layout());
  autoBitrate_ = new QCheckBox(qtText(says::adaptiveBitrate), this);
  autoBitrate_->setObjectName("autoBitrate");
  // clicked, unlike toggled, is not emitted by setChecked(), so only the user's own switch is
  // stored.
  connect(autoBitrate_, &QCheckBox::clicked, this,
          [this](bool on) { edit([on](UserPreferences& preferences) { preferences.autoBitrate = on; }); });
  column->addWidget(autoBitrate_);

  clientCursor_ = new QCheckBox(qtText(says::hardwareCursor), this);
  clientCursor_->setObjectName("clientCursor");
  connect(clientCursor_, &QCheckBox::clicked, this,
          [this](bool on) { edit([on](UserPreferences& preferences) { preferences.clientCursor = on; }); });
  column->addWidget(clientCursor_);

  statsHud_ = new QCheckBox(qtText(says::liveStatsToggle), this);
  statsHud_->setObjectName("statsHud");
  // The switch flips the overlay; what it shows is the overlay's state.
  bindToggle(controller_->showStatsHud(), statsHud_,
             [controller = controller_](bool) { controller->toggleStatsHud(); });
  column->addWidget(statsHud_);
}

void StreamSettingsPopover::buildFooter() {
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  footer_ = plainLabel("", this);
  footer_->setObjectName("footer");
  footer_->setFont(theme::font(10.5, theme::Weight::regular, theme::Design::monospaced));
  QPalette secondary = footer_->palette();
  secondary.setColor(QPalette::WindowText, theme::color::secondaryText);
  footer_->setPalette(secondary);
  footer_->setWordWrap(true);
  // The stretch gives the footer all spare width; the button keeps its own size and the text wraps
  // in what remains.
  row->addWidget(footer_, 1);
  keyframe_ = new QPushButton(qtText(says::keyframe), this);
  keyframe_->setObjectName("keyframe");
  keyframe_->setFont(theme::font(11));
  keyframe_->setStyleSheet("QPushButton { padding: 2px 10px; }");
  connect(keyframe_, &QPushButton::clicked, this, [this] { controller_->requestRefresh(); });
  row->addWidget(keyframe_);
  static_cast<QVBoxLayout*>(layout())->addLayout(row);
}

// Reads the current preferences, lets `change` alter its field and stores the whole set in one
// write, so the other fields keep the values they have at that moment. Applying the stream is not
// done here: preferencesChanged() or the slider's handlers do that.
void StreamSettingsPopover::edit(const std::function<void(UserPreferences&)>& change) {
  UserPreferences preferences = controller_->preferences().get();
  change(preferences);
  controller_->preferences().set(preferences);
}

void StreamSettingsPopover::preferencesChanged(const UserPreferences& preferences) {
  // Each of the pickers and the two switches applies the stream once its
  // value changed, whoever changed it; not when the popover first shows,
  // and not for the bitrate, which applies on letting go of the slider.
  if (seen_) {
    const UserPreferences& before = *seen_;
    // Each comparison adds 0 or 1. A write that changes both the codec and the frame-rate cap
    // gives 2, and so two calls of applyStreamConfig(); one that changes only the bitrate gives 0.
    int changes = (before.preferredCodec != preferences.preferredCodec) + (before.maxFps != preferences.maxFps) +
                  (before.targetScale != preferences.targetScale) + (before.autoBitrate != preferences.autoBitrate) +
                  (before.clientCursor != preferences.clientCursor);
    // `before` refers into seen_, so this must come after the comparisons. It must also come
    // before the stream is applied: if that led to another change, the nested call would compare
    // against the new values and not count these again.
    seen_ = preferences;
    for (int i = 0; i < changes; ++i) controller_->applyStreamConfig();
  } else {
    seen_ = preferences;
  }
  showPreferences(preferences);
}

// Puts the stored values into the controls. The statistics switch is left out because bindToggle()
// keeps it in step with the overlay's own state.
void StreamSettingsPopover::showPreferences(const UserPreferences& preferences) {
  const QSignalBlocker quietCodec(codec_);
  const QSignalBlocker quietFps(maxFps_);
  const QSignalBlocker quietScale(scale_);
  // The slider needs this most: setValue() emits valueChanged, which would store the clamped value
  // over a bitrate outside the range and apply the stream.
  const QSignalBlocker quietBitrate(bitrate_);
  const QSignalBlocker quietAuto(autoBitrate_);
  const QSignalBlocker quietCursor(clientCursor_);
  codec_->setCurrentIndex(indexOf(allVideoCodecs, preferences.preferredCodec, [](VideoCodec c) { return c; }));
  // A cap of 60 selects index 1; a stored 75 matches no option and gives -1, which leaves the
  // picker blank.
  maxFps_->setCurrentIndex(indexOf(fpsOptions, preferences.maxFps, [](const FpsOption& o) { return o.fps; }));
  scale_->setCurrentIndex(indexOf(scaleOptions, preferences.targetScale, [](const ScaleOption& o) { return o.scale; }));
  bitrate_->setValue(static_cast<int>(
      std::clamp(preferences.bitrateMbps, UserPreferences::minBitrateMbps, UserPreferences::maxBitrateMbps)));
  // Shows the bitrate as stored, even where the slider stands at an end of its range because the
  // value lies beyond it.
  bitrateValue_->setText(qtText(says::mbpsValue(preferences.bitrateMbps)));
  autoBitrate_->setChecked(preferences.autoBitrate);
  clientCursor_->setChecked(preferences.clientCursor);
}

void StreamSettingsPopover::refreshFooter() {
  footer_->setText(breakingBetweenFigures(
      session::settingsFooter(controller_->stats().get(), controller_->effectiveBitrateMbps().get())));
}

}  // namespace varnox::ui
