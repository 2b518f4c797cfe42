/*
 * Two strips that appear when there is something to say and hide themselves otherwise. Each
 * constructor builds its widgets once, watches the values its text depends on and calls refresh,
 * which reads those values again and decides on visibility and text. The buttons change nothing on
 * screen themselves: they call the updater or the dashboard state, and the banner follows when the
 * watched values change.
 */
#include "ui/dashboard/DashboardBanners.hpp"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ui-bridge/ObservableBinding.hpp"
#include "ui/common/QtText.hpp"
#include "ui/common/UiText.hpp"
#include "ui/dashboard/DashboardState.hpp"

namespace varnox::ui::dashboard {

UpdateBanner::UpdateBanner(DashboardState& state, QWidget* parent)
    : Panel(theme::withOpacity(theme::color::blue, 0.14), theme::withOpacity(theme::color::blue, 0.45), 12, parent),
      state_(state) {
  setObjectName("updateBanner");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(10);
  row->addWidget(symbolLabel(Symbol::arrowDownCircleFill, 20, theme::color::blue, this));
  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  title_ = new PlainLabel(this);
  title_->setObjectName("updateTitle");
  title_->setFont(theme::font(theme::size::body, theme::Weight::semibold));
  secondLine_ = new PlainLabel(this);
  secondLine_->setObjectName("updateSecondLine");
  secondLine_->setFont(theme::font(theme::size::callout));
  column->addWidget(title_);
  column->addWidget(secondLine_);
  row->addLayout(column, 1);
  install_ = new QPushButton(qtActionText(text::dashboard::verifyAndInstall), this);
  install_->setObjectName("verifyAndInstall");
  styleButton(install_, ButtonLook::prominent);
  // A child of the button but in no layout, so refresh has to place it.
  progress_ = new QProgressBar(install_);
  progress_->setObjectName("downloadProgress");
  // An empty range makes QProgressBar show a busy animation in place of a percentage.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedHeight(6);
  row->addWidget(install_);
  connect(install_, &QPushButton::clicked, this,
          [this] { state_.services().updater->downloadAndOpenVerifiedUpdate(); });

  DashboardUpdater& updater = *state_.services().updater;
  platform::watch(
      this, [this] { refresh(); }, updater.availableUpdate(), updater.isDownloading(), updater.lastCheckedNote());
  refresh();
}

void UpdateBanner::refresh() {
  DashboardUpdater& updater = *state_.services().updater;
  std::optional<OfferedRelease> release = updater.availableUpdate().get();
  setVisible(release.has_value());
  // With no release the rest is skipped; the old texts stay behind, hidden, until the next release
  // overwrites them.
  if (!release) return;
  bool downloading = updater.isDownloading().get();
  title_->setPlainText(text::dashboard::updateAvailableTitle(release->version));
  UpdateSecondLine line = updateSecondLine(*release, updater.lastCheckedNote().get(), downloading);
  secondLine_->setVisible(line.kind != UpdateLineKind::none);
  secondLine_->setPlainText(line.text);
  setTextColor(secondLine_,
               line.kind == UpdateLineKind::progressNote ? theme::color::blue : theme::color::secondaryText);
  // Disabled while a download runs, so that a second click cannot start another.
  install_->setEnabled(!downloading);
  // The caption makes room for the bar, which lies on the same button.
  install_->setText(downloading ? QString() : qtActionText(text::dashboard::verifyAndInstall));
  // Without its text the button would shrink to almost nothing; this keeps room for the bar.
  install_->setMinimumWidth(110);
  // Inset by 12 at both ends and centred: a button of 110 by 28 gives a bar 86 wide at x 12, y 11.
  // The lower limit of 20 covers a button that has not been laid out yet.
  progress_->setGeometry(12, install_->height() / 2 - 3, std::max(install_->width() - 24, 20), 6);
  progress_->setVisible(downloading);
}

MessageBanner::MessageBanner(DashboardState& state, QWidget* parent)
    : Panel(theme::withOpacity(theme::color::orange, 0.14), Qt::transparent, 12, parent), state_(state) {
  setObjectName("messageBanner");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(10);
  row->addWidget(symbolLabel(Symbol::infoCircleFill, 18, theme::color::orange, this));
  text_ = new PlainLabel(this);
  text_->setObjectName("messageText");
  text_->setFont(theme::font(theme::size::callout));
  row->addWidget(text_, 1);
  auto* dismiss = new QPushButton(qtText(text::dashboard::dismiss), this);
  dismiss->setObjectName("dismissMessage");
  styleButton(dismiss, ButtonLook::borderless);
  setTextColor(dismiss, theme::color::secondaryText);
  connect(dismiss, &QPushButton::clicked, this, [this] { state_.dismissMessages(); });
  row->addWidget(dismiss);

  DashboardUpdater& updater = *state_.services().updater;
  // The text is put together by state_.messageBannerText(), so the values of the account and the
  // updater are watched beside the dashboard's own message; a change in any of them may bring up,
  // replace or end the message.
  platform::watch(
      this, [this] { refresh(); }, state_.bannerMessage, state_.services().account->lastError,
      updater.availableUpdate(), updater.lastCheckedNote());
  refresh();
}

void MessageBanner::refresh() {
  std::optional<std::string> message = state_.messageBannerText();
  // Without a message the banner hides and its label is cleared, so no old text can flash up when
  // it shows again.
  setVisible(message.has_value());
  text_->setPlainText(message.value_or(std::string()));
}

}  // namespace varnox::ui::dashboard
