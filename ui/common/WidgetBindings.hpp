#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QSignalBlocker>
#include <functional>
#include <string>

#include "platform/ui-bridge/ObservableBinding.hpp"
#include "ui/common/QtText.hpp"

namespace varnox::ui {

// A label that shows a service's text, always as plain text (never rich
// text: the texts come from peers, the cloud and the system).
inline void followText(const platform::Observable<std::string>& text, QLabel* label) {
  label->setTextFormat(Qt::PlainText);
  platform::follow(text, label, [label](const std::string& value) { label->setText(qtText(value)); });
}

// A check box or switch that shows a service's state and asks for a change
// when the user flips it. It keeps showing the state, not the click: when
// the service refuses or is still on its way (a listener not yet ready), the
// box shows what really is until the state itself changes. The state must
// outlive the button, as the services' state does.
inline void bindToggle(const platform::Observable<bool>& state, QAbstractButton* button,
                       std::function<void(bool wanted)> change) {
  button->setCheckable(true);
  platform::follow(state, button, [button](bool value) {
    QSignalBlocker quiet(button);
    button->setChecked(value);
  });
  QObject::connect(button, &QAbstractButton::clicked, button,
                   [&state, button, change = std::move(change)](bool wanted) {
                     change(wanted);
                     QSignalBlocker quiet(button);
                     button->setChecked(state.get());
                   });
}

}  // namespace varnox::ui
