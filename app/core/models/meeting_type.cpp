#include "core/models/meeting_type.h"

QVariantMap MeetingType::toVariant() const {
    return {{QStringLiteral("id"), meetingType},
            {QStringLiteral("name"), meetingTypeName},
            {QStringLiteral("description"), meetingTypeDescription},
            {QStringLiteral("icon"), meetingTypeIcon}};
}

const QList<MeetingType> &importedPrompts() {
    static const QList<MeetingType> types = {
        {"business_meetings", "Business Meetings",
         "Use Rozi for team meetings, project discussions, client presentations, and other professional meetings.",
         "work_outline", {}},
        {"lecture_class", "Lectures and Webinars",
         "Enhance your learning experience in lectures, classes, seminars, workshops, webinars, and online talks.",
         "auto_stories_outlined", {}},
        {"coaching_mentoring", "Coaching & Mentoring",
         "For when you're the coach or mentor: powerful questions, goal clarification, action planning, and progress "
         "tracking for your client.",
         "psychology", {}},
        {"recruitment_call", "Recruitment",
         "Conduct effective candidate interviews, from initial screening to in-depth discussions. We recommend adding "
         "the job description as the session context.",
         "person_search", {}},
        {"job_interview_candidate", "Job Interview (Candidate)",
         "Ace your job interviews with real-time AI coaching. For best results, add your resume and the job "
         "description as session context before starting.",
         "stars", {}},
        {"negotiation", "Negotiation",
         "Get real-time tactical coaching during negotiations \u2014 from salary and contract talks to corporate deals. "
         "For best results, add your goals, priorities, best alternative, and any key terms or counterparty details "
         "as session context before starting.",
         "handshake_outlined", {}},
        {"sales_meeting", "Sales Meeting",
         "Get real-time coaching during sales calls and discovery meetings. Rozi helps you ask sharper questions, "
         "handle objections, and lock a clear next step, then writes up the call afterward. For best results, add "
         "what you sell, who you are meeting, and your goal for the call in the session AI context before you start.",
         "trending_up", {}},
        {"journalism", "Journalism",
         "Enhance your journalistic skills during interviews, press conferences, and investigative reporting.",
         "assignment", {}},
        {"spiritual_teaching", "Spiritual Teaching",
         "Use Rozi for spiritual teachings, sermons, dharma talks, guided reflections, and philosophical discussions. "
         "Get structured recaps with key teachings, life applications, personal reflection prompts, and a dedicated "
         "list of referenced texts and readings.",
         "self_improvement", {}},
        {"solo_brainstorm", "Solo Brainstorm",
         "Record your thoughts for personal brainstorming, decision-making, or problem-solving sessions.",
         "lightbulb_outline", {}},
        {"group_brainstorm", "Group Brainstorm",
         "Collaborative thinking sessions where Rozi serves the whole group as a neutral facilitator and thinking "
         "partner.",
         "groups_outlined", {}},
        {"personal_conversation", "Personal Conversation",
         "Be more present in personal conversations, remember important details, and strengthen relationships with "
         "friends and loved ones.",
         "favorite_outline", {}},
        {"medical_consultation", "Medical Consultation",
         "Get support during medical consultations, doctor's visits, and health-related discussions.",
         "medical_services", {}},
    };
    return types;
}
