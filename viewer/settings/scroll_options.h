// The user's preferences for paging through a series with the mouse: speed and its kind,
// direction, wrapping, double-click maximisation, automatic scrolling on launch and the memory
// limit of the scrolling caches. One process-wide instance, read and written as the "SCROLL"
// section of the user preferences.
#pragma once

class CControlSectionModel;

class CScrollOptions {
 public:
  virtual ~CScrollOptions() = default;

  // Reads the keys the section has; the others keep their values (see the source for the
  // rules of ultrafast, the memory keys and the defaults).
  void Load(CControlSectionModel& section);
  // Writes all eleven keys as integers.
  void Save(CControlSectionModel& section) const;

  bool IsFastPaging() const;
  // Mouse travel in pixels that pages by one image, by the sensitivity ratio: in series views
  // (10, 5, 1) and in the other views (20, 10, 5).
  double SeriesPagingDistance() const;
  double OtherPagingDistance() const;

  int sensitivityType = 0;  // 0 by image number, 1 by anatomical distance
  bool ultrafast = false;
  bool maintainSpeed = false;
  int sensitivityRatio = 1;  // 0 slow, 1 medium, 2 fast
  bool doubleClickMaximization = false;
  int scrollingDirection = 1;  // 1: up or forward increases the image number
  bool autoScrollState = false;
  bool loopScroll = false;
  int limitMemory = 1;
  int maxMemory = 50;  // megabytes or percent
  int percentage = 1;  // 1: max memory is a percentage of the memory basis
};

// The process-wide instance.
CScrollOptions& GetScrollOptions();
