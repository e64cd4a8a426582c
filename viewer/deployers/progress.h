// The progress interface a modal progress dialog hands to long operations.
#pragma once

class IProgress {
 public:
  // Starts the bar with that many steps.
  virtual void Begin(int total) = 0;
  // Advances the bar by count.
  virtual void Step(int count) = 0;

 protected:
  ~IProgress() = default;
};
