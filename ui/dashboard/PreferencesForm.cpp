/*
 * Builds the preferences form and the sheet around it, and keeps three things in step: the
 * controls, the owner's record behind the binding, and the store. A user's change runs from a
 * control's signal through edit or pressPreset, which write the owner's record, store it and call
 * refresh to show it again. A store made elsewhere arrives through the observer, moves to the
 * form's thread and ends in the same refresh. Because refresh itself moves the controls, it has to
 * silence them, or showing a record would count as editing it. The store is held by reference and
 * must outlive the form.
 */
#include "ui/dashboard/PreferencesForm.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <cmath>
#include <string>

#include "core/model/VideoCodec.hpp"
#include "ui/common/QtText.hpp"
#include "ui/common/UiText.hpp"
#include "ui/dashboard/DashboardWidgets.hpp"

namespace varnox::ui {
namespace {

namespace copy = text::preferences;

// The position in this list is the picker's item index, so the captions added in the constructor
// must keep the same order: index 2 shows fps90 and stores 90. refresh searches the list the other
// way.
constexpr std::array<std::int64_t, 4> frameRates = {30, 60, 90, 120};
// Tied to its captions by index in the same way. refresh compares with ==, which is reliable here
// because 1.0, 1.5 and 2.0 are exact in binary.
constexpr std::array<double, 3> scales = {1.0, 1.5, 2.0};
// The scroll speed slider counts steps of 0.05 from 0.40 to 2.50.
constexpr double scrollStep = 0.05;
// 8 × 0.05 = 0.40 and 50 × 0.05 = 2.50, so a new scrollStep needs both limits worked out again.
constexpr int scrollMinSteps = 8;
constexpr int scrollMaxSteps = 50;

// Returns the panel rather than its layout, because the row builders need it as the parent widget;
// they reach the layout through rowsOf.
QWidget* group(QVBoxLayout* form, std::string_view header, QWidget* parent) {
  form->addWidget(plainLabel(header, theme::font(theme::size::callout, theme::Weight::semibold),
                             theme::color::secondaryText, parent));
  auto* panel = new dashboard::Panel(theme::whiteLevel(0.11), theme::withOpacity(Qt::white, 0.06), 10, parent);
  auto* rows = new QVBoxLayout(panel);
  rows->setContentsMargins(12, 10, 12, 10);
  rows->setSpacing(8);
  form->addWidget(panel);
  return panel;
}

// The unchecked cast holds only for panels made by group, which gives each one a QVBoxLayout.
QVBoxLayout* rowsOf(QWidget* group) { return static_cast<QVBoxLayout*>(group->layout()); }

QComboBox* picker(QWidget* group, std::string_view caption, const char* name) {
  auto* row = new QHBoxLayout;
  row->addWidget(plainLabel(caption, theme::font(theme::size::body), Qt::white, group));
  row->addStretch(1);
  auto* box = new QComboBox(group);
  box->setObjectName(name);
  row->addWidget(box);
  rowsOf(group)->addLayout(row);
  return box;
}

QCheckBox* toggle(QWidget* group, std::string_view caption, const char* name) {
  auto* box = new QCheckBox(qtText(caption), group);
  box->setObjectName(name);
  box->setFont(theme::font(theme::size::body));
  rowsOf(group)->addWidget(box);
  return box;
}

// Hands back two widgets: the slider as the result and the label for its current value through
// `value`. The label's object name is derived from the slider's, so "bitrateCap" gives
// "bitrateCapValue". Its text stays empty until refresh fills it.
QSlider* sliderBlock(QWidget* group, std::string_view caption, const char* name, QLabel*& value, const QFont& font) {
  auto* row = new QHBoxLayout;
  row->addWidget(plainLabel(caption, theme::font(theme::size::body), Qt::white, group));
  row->addStretch(1);
  value = plainLabel("", font, theme::color::secondaryText, group);
  value->setObjectName(QString::fromLatin1(name) + QStringLiteral("Value"));
  row->addWidget(value);
  rowsOf(group)->addLayout(row);
  auto* slider = new QSlider(Qt::Horizontal, group);
  slider->setObjectName(name);
  rowsOf(group)->addWidget(slider);
  return slider;
}

}  // namespace

PreferencesFormContent::PreferencesFormContent(PreferencesBinding preferences, HostStore& store, QWidget* parent)
    : QWidget(parent), preferences_(std::move(preferences)), store_(store) {
  setObjectName("preferencesForm");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  outer->addWidget(scroll);
  auto* content = new QWidget(scroll);
  auto* form = new QVBoxLayout(content);
  form->setContentsMargins(18, 14, 18, 18);
  form->setSpacing(6);
  scroll->setWidget(content);

  QWidget* presets = group(form, copy::presetsSection, content);
  auto* presetRow = new QHBoxLayout;
  presetRow->setSpacing(6);
  // presets_ has room for five buttons, so allQualityPresets must not grow past that without it.
  // Each handler captures its own copy of the preset, since the loop variable is gone by the time
  // of a click.
  for (std::size_t index = 0; index < allQualityPresets.size(); ++index) {
    QualityPreset preset = allQualityPresets[index];
    auto* button = new QPushButton(qtText(shortLabel(preset)), presets);
    button->setObjectName(QStringLiteral("preset:") + qtText(rawValue(preset)));
    dashboard::styleButton(button, dashboard::ButtonLook::bordered, theme::size::subheadline);
    connect(button, &QPushButton::clicked, this, [this, preset] { pressPreset(preset); });
    presets_[index] = button;
    presetRow->addWidget(button);
  }
  presetRow->addStretch(1);
  rowsOf(presets)->addLayout(presetRow);

  QWidget* video = group(form, copy::videoSection, content);
  codec_ = picker(video, copy::preferredCodec, "preferredCodec");
  for (VideoCodec codec : allVideoCodecs) codec_->addItem(qtText(displayName(codec)));
  // activated fires only when the user picks an item, not on setCurrentIndex, so the pickers need
  // no showing_ check.
  connect(codec_, &QComboBox::activated, this, [this](int index) {
    if (index >= 0)
      edit([&](UserPreferences& p) { p.preferredCodec = allVideoCodecs[static_cast<std::size_t>(index)]; });
  });
  maxFps_ = picker(video, copy::maxFrameRate, "maxFrameRate");
  for (std::string_view caption : {copy::fps30, copy::fps60, copy::fps90, copy::fps120})
    maxFps_->addItem(qtText(caption));
  connect(maxFps_, &QComboBox::activated, this, [this](int index) {
    if (index >= 0) edit([&](UserPreferences& p) { p.maxFps = frameRates[static_cast<std::size_t>(index)]; });
  });
  scale_ = picker(video, copy::hidpiScale, "hidpiScale");
  for (std::string_view caption : {copy::scale10, copy::scale15, copy::scale20}) scale_->addItem(qtText(caption));
  connect(scale_, &QComboBox::activated, this, [this](int index) {
    if (index >= 0) edit([&](UserPreferences& p) { p.targetScale = scales[static_cast<std::size_t>(index)]; });
  });
  bitrate_ = sliderBlock(video, copy::bitrateCap, "bitrateCap", bitrateValue_,
                         theme::font(theme::size::callout, theme::Weight::regular, theme::Design::monospaced));
  // The range is set before the signal is connected: raising the minimum can move the slider from
  // its initial 0, and that must not reach edit and overwrite the record.
  bitrate_->setRange(static_cast<int>(UserPreferences::minBitrateMbps),
                     static_cast<int>(UserPreferences::maxBitrateMbps));
  bitrate_->setSingleStep(1);
  // valueChanged fires for changes made by code as well as by the user, hence the check that
  // refresh is not running.
  connect(bitrate_, &QSlider::valueChanged, this, [this](int value) {
    if (!showing_) edit([&](UserPreferences& p) { p.bitrateMbps = value; });
  });
  autoBitrate_ = toggle(video, copy::adaptiveBitrate, "autoBitrate");
  clientCursor_ = toggle(video, copy::cursorMirroring, "clientCursor");
  statsHud_ = toggle(video, copy::statsByDefault, "showStatsHud");

  QWidget* audio = group(form, copy::audioSection, content);
  audio_ = toggle(audio, copy::remoteAudio, "audioEnabled");
  autoReconnect_ = toggle(audio, copy::autoReconnect, "autoReconnect");
  scrollSpeed_ =
      sliderBlock(audio, copy::scrollSpeed, "scrollSpeed", scrollSpeedValue_, theme::font(theme::size::body));
  scrollSpeed_->setRange(scrollMinSteps, scrollMaxSteps);
  connect(scrollSpeed_, &QSlider::valueChanged, this, [this](int steps) {
    if (!showing_) edit([&](UserPreferences& p) { p.scrollSpeed = steps * scrollStep; });
  });

  // toggled also fires on setChecked. These handlers have no showing_ check and rely on the signal
  // blockers in refresh.
  connect(autoBitrate_, &QCheckBox::toggled, this,
          [this](bool on) { edit([&](UserPreferences& p) { p.autoBitrate = on; }); });
  connect(clientCursor_, &QCheckBox::toggled, this,
          [this](bool on) { edit([&](UserPreferences& p) { p.clientCursor = on; }); });
  connect(statsHud_, &QCheckBox::toggled, this,
          [this](bool on) { edit([&](UserPreferences& p) { p.showStatsHud = on; }); });
  connect(audio_, &QCheckBox::toggled, this,
          [this](bool on) { edit([&](UserPreferences& p) { p.audioEnabled = on; }); });
  connect(autoReconnect_, &QCheckBox::toggled, this,
          [this](bool on) { edit([&](UserPreferences& p) { p.autoReconnect = on; }); });

  // These rows are fixed captions that only inform; they are not bound to the record.
  QWidget* hotkeys = group(form, copy::hotkeysSection, content);
  for (auto [caption, keys] : {std::pair{copy::hotkeyGamingLock, copy::hotkeyGamingLockKeys},
                               std::pair{copy::hotkeyStats, copy::hotkeyStatsKeys},
                               std::pair{copy::hotkeyFullScreen, copy::hotkeyFullScreenKeys},
                               std::pair{copy::hotkeyQuit, copy::hotkeyQuitKeys}}) {
    auto* row = new QHBoxLayout;
    row->addWidget(plainLabel(caption, theme::font(theme::size::body), Qt::white, hotkeys));
    row->addStretch(1);
    row->addWidget(plainLabel(keys, theme::font(theme::size::body), theme::color::secondaryText, hotkeys));
    rowsOf(hotkeys)->addLayout(row);
  }
  form->addStretch(1);

  // The store tells its observers on the writer's thread; the form reloads on its own.
  storeObserver_ = store_.defaults().addObserver([guard = QPointer<QObject>(this)](const std::string& key) {
    // Changes to other keys would only cause needless reloads.
    if (key != HostStore::prefsKey) return;
    QMetaObject::invokeMethod(
        guard,
        [guard] {
          // The guard is typed QObject, so the cast goes back to the class it was made from.
          if (guard) static_cast<PreferencesFormContent*>(guard.data())->storeChanged();
        },
        Qt::QueuedConnection);
  });
  // This has to come after all controls exist, because refresh goes through every one of them.
  refresh();
}

// Unregisters first, while the members are still alive, so that the store keeps no callback for a
// form that is gone.
PreferencesFormContent::~PreferencesFormContent() { store_.defaults().removeObserver(storeObserver_); }

// Copies the owner's record into the controls and never writes it back. A value that no control
// can show exactly therefore stays in the record until the user changes that setting.
void PreferencesFormContent::refresh() {
  UserPreferences p = preferences_.get();
  showing_ = true;
  // The blockers last until the function returns and then restore each control's earlier state. A
  // new control that edits the record belongs in the list below.
  std::vector<QSignalBlocker> quiet;
  for (QObject* control :
       std::initializer_list<QObject*>{codec_, maxFps_, scale_, bitrate_, autoBitrate_, clientCursor_, statsHud_,
                                       audio_, autoReconnect_, scrollSpeed_}) {
    quiet.emplace_back(control);
  }
  auto codec = std::find(allVideoCodecs.begin(), allVideoCodecs.end(), p.preferredCodec);
  // A value outside the list selects nothing (-1) instead of passing for a neighbouring choice.
  codec_->setCurrentIndex(codec == allVideoCodecs.end() ? -1 : static_cast<int>(codec - allVideoCodecs.begin()));
  auto fps = std::find(frameRates.begin(), frameRates.end(), p.maxFps);
  maxFps_->setCurrentIndex(fps == frameRates.end() ? -1 : static_cast<int>(fps - frameRates.begin()));
  auto scale = std::find(scales.begin(), scales.end(), p.targetScale);
  scale_->setCurrentIndex(scale == scales.end() ? -1 : static_cast<int>(scale - scales.begin()));
  // Only the handle is clamped to the slider's range; the label below gets the record's own value.
  bitrate_->setValue(
      static_cast<int>(std::clamp(p.bitrateMbps, UserPreferences::minBitrateMbps, UserPreferences::maxBitrateMbps)));
  bitrateValue_->setText(qtText(text::session::mbpsValue(p.bitrateMbps)));
  autoBitrate_->setChecked(p.autoBitrate);
  clientCursor_->setChecked(p.clientCursor);
  statsHud_->setChecked(p.showStatsHud);
  audio_->setChecked(p.audioEnabled);
  autoReconnect_->setChecked(p.autoReconnect);
  // Rounding matters because quotients can land just under a whole number: 0.6 / 0.05 comes out
  // slightly below 12 and would be cut to 11. A speed of 1.0 gives 20 steps, and 3.0 gives 60,
  // which is clamped to 50. Infinity and NaN cannot be converted to int, so they show as the
  // lowest step.
  double steps = std::isfinite(p.scrollSpeed) ? std::round(p.scrollSpeed / scrollStep) : scrollMinSteps;
  scrollSpeed_->setValue(static_cast<int>(std::clamp<double>(steps, scrollMinSteps, scrollMaxSteps)));
  scrollSpeedValue_->setText(qtText(copy::scrollSpeedValue(p.scrollSpeed)));
  showing_ = false;
}

// Works on a copy so that the comparison can tell whether anything changed. An unchanged record is
// neither written nor stored, and the controls are left alone. Otherwise the owner is updated
// before the store, and refresh then updates the value labels too.
void PreferencesFormContent::edit(const std::function<void(UserPreferences&)>& change) {
  UserPreferences before = preferences_.get();
  UserPreferences after = before;
  change(after);
  if (after == before) return;
  preferences_.set(after);
  store_.savePreferences(after);
  refresh();
}

// Unlike edit, this stores even when the preset leaves the record as it was, so pressing a preset
// that already applies still writes to the store.
void PreferencesFormContent::pressPreset(QualityPreset preset) {
  UserPreferences before = preferences_.get();
  UserPreferences after = before;
  apply(preset, after);
  preferences_.set(after);
  store_.savePreferences(preferences_.get());
  // The change itself is stored as every change is.
  if (after != before) store_.savePreferences(after);
  refresh();
}

// Runs on the form's thread, queued by the observer. Nothing is saved here, so two open forms do
// not keep answering each other's stores. If the stored record equals the owner's, the owner is
// not written again.
void PreferencesFormContent::storeChanged() {
  UserPreferences stored = store_.loadPreferences();
  if (stored != preferences_.get()) preferences_.set(stored);
  refresh();
}

PreferencesSheet::PreferencesSheet(PreferencesBinding preferences, HostStore& store, std::function<void()> dismiss,
                                   QWidget* parent)
    : QWidget(parent) {
  setObjectName("preferencesSheet");
  setFixedSize(width, height);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* title = new QHBoxLayout;
  title->setContentsMargins(18, 18, 18, 18);
  title->addWidget(plainLabel(copy::sheetTitle, theme::font(16, theme::Weight::bold), Qt::white, this));
  title->addStretch(1);
  auto* done = new QPushButton(qtText(copy::done), this);
  done->setObjectName("preferencesDone");
  dashboard::styleButton(done, dashboard::ButtonLook::prominent, theme::size::subheadline);
  title->addWidget(done);
  column->addLayout(title);
  auto* divider = new QFrame(this);
  divider->setFixedHeight(1);
  divider->setStyleSheet(QStringLiteral("background:rgba(255,255,255,0.12);"));
  column->addWidget(divider);
  // Copied before the original is moved into the form; both copies call the same owner functions,
  // so Done reads whatever the form wrote last.
  PreferencesBinding binding = preferences;
  form_ = new PreferencesFormContent(std::move(preferences), store, this);
  column->addWidget(form_, 1);
  // The store is captured by reference and must outlive the sheet. Saving comes before dismiss,
  // which may take the sheet away. dismiss must hold a callable, as calling an empty std::function
  // throws.
  connect(done, &QPushButton::clicked, this, [binding, &store, dismiss = std::move(dismiss)] {
    store.savePreferences(binding.get());
    dismiss();
  });
}

void PreferencesSheet::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), theme::whiteLevel(0.08));
}

}  // namespace varnox::ui
