// The timeline's part of the page state: the content of the main panel {"t": "timeline", "c": ...}, as the
// back end writes it.

export interface TimelineYear {
  year: number;
  count: number;
}

export interface TimelineOverviewOfYear {
  year: number;
  months: number[];
}

export interface TimelineCalendarDay {
  onMonth: boolean;
  day: number;
  count: number;
}

export interface TimelineCalendarMonth {
  isEmpty: boolean;
  days: TimelineCalendarDay[];
}

export interface TimelineCalendarYear {
  year: number;
  months: TimelineCalendarMonth[];
}

export interface TimelineWebPageState {
  maxDeliveryTime: string;
  minDeliveryTime: string;
  yearsLowerSaturation: number | null;
  yearsUpperSaturation: number | null;
  years: TimelineYear[];
  monthsLowerSaturation: number | null;
  monthsUpperSaturation: number | null;
  months: number[];
  weekdaysLowerSaturation: number | null;
  weekdaysUpperSaturation: number | null;
  weekdays: number[];
  hoursLowerSaturation: number | null;
  hoursUpperSaturation: number | null;
  morning: number[];
  afternoon: number[];
  overviewLowerSaturation: number | null;
  overviewUpperSaturation: number | null;
  overviewOfYears: TimelineOverviewOfYear[];
  calendarLowerSaturation: number | null;
  calendarUpperSaturation: number | null;
  calendar: TimelineCalendarYear[];
  scrollTopInPx: number | null;
}
